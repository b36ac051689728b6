// The whole-file GC run over a text held in memory, built from the reader's
// entry points as the tool composes them (both layout checks over one load,
// the record array of the size the GC run gives it, fold, count, report), with
// memory that the caller's scope releases. The streaming run is held against it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/stages.h"
#include "vandu_gccount.h"

namespace testing_support {

inline void whole_text_report(const std::string& text, const char* path) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  const int64_t size = int64_t(text.size());
  const fastx::Layout counted = fastx::count_loaded(buffer.data(), size, path);
  const int64_t slots = fastx::gc_record_slots(counted);
  std::vector<SeqRecord> records(size_t(slots) + 1);
  const fastx::Decoded decoded = fastx::decode_loaded(buffer.data(), size, size + 1, records.data(),
                                                      slots, path, &counted.walk, false, true);
  fastaUC(records.data(), int(decoded.records));
  int64_t gc = 0, at = 0;
  for (int64_t i = 0; i < decoded.records; ++i)
    for (int32_t b = 0; b < records[size_t(i)].length; ++b) {
      const char c = records[size_t(i)].bases[b];
      gc += c == 'G' || c == 'C';
      at += c == 'A' || c == 'T';
    }
  print_gc_report(gc, gc + at);
}

}  // namespace testing_support
