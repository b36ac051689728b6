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

// The format of an input is told by the detection table (src/input), as
// htslib tells it.
// "SAM", "BAM", "CRAM", as the files table names them.
std::string_view alignment_format_name(AlignmentFormat format);

// The reads of an alignment file in `format`, handed to the options'
// callbacks as scan_gc hands records; the options' threads decompress BGZF
// and CRAM. A failure of BAM records is said in `failure` (see scan_bam_fd).
// They are read from the descriptor to its end from its offset (a pipe), or
// its first `size` bytes when size >= 0 (a regular file, read from offset 0
// with nothing past them), named `path`. A CRAM's reference is `reference`
// when not empty (a FASTA file, as -R gives it), else what htslib finds by
// REF_PATH, REF_CACHE or the header's UR; a CRAM whose reads need one that
// cannot be found fails with kNoCramReference in `failure`.
fastx::GcFile scan_alignments_fd(int fd, int64_t size, const std::string& path,
                                 AlignmentFormat format, const fastx::GcScanOptions& options,
                                 const std::string& reference, std::string& failure);

inline constexpr std::string_view kNoCramReference =
    "CRAM reference not found (set REF_PATH or give -R)";

}  // namespace gcstat
