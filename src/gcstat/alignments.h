// SAM, BAM and CRAM input of vandu_gcstat (SAM and CRAM read through htslib,
// BAM by its own record walk): each read a
// record (primary and unmapped ones; secondary and supplementary alignments
// are left out), named by its read name, its bases the stored sequence
// (reverse-strand reads as stored: their GC is the same; their windows too,
// unless the options' reverse_strand_as_read asks for the read as sequenced).
#pragma once

#include <string>
#include <string_view>

#include "fast.h"

namespace gcstat {

enum class AlignmentFormat { none, sam, bam, cram };

// The format of the file at `path`, told from its first bytes; none for
// anything else (sequence text among it), and for "-".
AlignmentFormat alignment_format(const std::string& path);
// The same from the descriptor's current offset on (it is moved).
AlignmentFormat alignment_format_fd(int fd);
// "SAM", "BAM", "CRAM", as the files table names them.
std::string_view alignment_format_name(AlignmentFormat format);

// The reads of the file at `path`, in `format`, handed to the options'
// callbacks as scan_gc hands records; the options' threads decompress BGZF
// and CRAM. A failure of BAM records is said in `failure` (see scan_bam_fd).
fastx::GcFile scan_alignments(const std::string& path, AlignmentFormat format,
                              const fastx::GcScanOptions& options, std::string& failure);

// The same over a descriptor read once to its end (a pipe), named `path`.
fastx::GcFile scan_alignments_fd(int fd, const std::string& path, AlignmentFormat format,
                                 const fastx::GcScanOptions& options, std::string& failure);

}  // namespace gcstat
