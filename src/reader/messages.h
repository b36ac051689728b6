// Every message the reader prints.
#pragma once

#include "reader/stages.h"
#include "reader/text_rules.h"

namespace fastx {

// The two entry points print different texts at the same points.
struct EntryMessages {
  const char* no_data;
  const char* too_small;
  bool path_before_too_small;
  const char* header_end;
  const char* plus_end;
  const char* no_segments;
};

inline constexpr EntryMessages kExtractMessages{
    "error: no data in file",  "error: file is too small", false,
    "Corrupt input file [2].", "Corrupt input file [3].",  "error: no segments found"};
inline constexpr EntryMessages kDecodeMessages{"error decodeFastq: no data in file",
                                               "error: file is too small",
                                               true,
                                               "Corrupt input file [6].",
                                               "Corrupt input file [7].",
                                               "no segments found"};

inline constexpr const char* kFileNotFound = "error: file not found";
inline constexpr const char* kExtractBadFirstByte =
    "Corrupt input file %s *dp=>%c< [1].\n";  // stderr
inline constexpr const char* kDecodeBadFirstByte = "Corrupt input file [5].";
inline constexpr const char* kDropWarning =
    "Warning: %-20.20s has %d bases and %d quals, skipping entry\n";  // stderr
// The same warning for 64-bit counts (the streaming run has no 32-bit limits).
inline constexpr const char* kDropWarning64 =
    "Warning: %-20.20s has %lld bases and %lld quals, skipping entry\n";  // stderr
inline constexpr const char* kRecordTooLong =
    "error decodeFastq: a record has 2147483648 bases or more";

inline const EntryMessages& messages_of(Entry entry) {
  return entry == Entry::extract ? kExtractMessages : kDecodeMessages;
}

}  // namespace fastx
