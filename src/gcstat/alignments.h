// SAM, BAM and CRAM input of vandu_gcstat, read through htslib: each read a
// record (primary and unmapped ones; secondary and supplementary alignments
// are left out), named by its read name, its bases the stored sequence
// (reverse-strand reads as stored: their GC is the same).
#pragma once

#include <string>
#include <string_view>

#include "fast.h"

namespace gcstat {

enum class AlignmentFormat { none, sam, bam, cram };

// The format of the file at `path`, told from its first bytes; none for
// anything else (sequence text among it), and for "-".
AlignmentFormat alignment_format(const std::string& path);
// "SAM", "BAM", "CRAM", as the files table names them.
std::string_view alignment_format_name(AlignmentFormat format);

// The reads of the file at `path`, handed to the options' callbacks as
// scan_gc hands records; `threads` decompress BGZF (BAM) and CRAM.
fastx::GcFile scan_alignments(const std::string& path, const fastx::GcScanOptions& options,
                              int threads);

}  // namespace gcstat
