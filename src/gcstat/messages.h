// vandu_gcstat's statuses told in words, in one place: the reason printed
// after "vandu_gcstat: FILE: " for an input, an archive or an output that failed.
#pragma once

#include <string>
#include <string_view>

#include "alignments/bam_reads.h"
#include "archive/detect.h"
#include "archive/members.h"
#include "fast.h"

namespace gcstat {

// "cannot write: " and why: what errno `error` says, or a reason of the
// writer's own.
std::string cannot_write(int error);
std::string cannot_write(std::string_view why);

// The reason for a file that failed (cannot_open: looked for again, on the
// path, as a user can act on it).
std::string failure_reason(const std::string& path, fastx::GcFile::Status status,
                           fastx::Compression compression = fastx::Compression::none);

// The reason for an archive (or its member) that failed.
std::string archive_failure_reason(const archives::Failure& failure, archives::Kind kind);

// The reason for BAM records that failed; empty when they did not.
std::string bam_failure_reason(BamWalk::Status status);

// "vandu_gcstat: out of memory" on standard error, written without taking
// memory.
void say_out_of_memory();

}  // namespace gcstat
