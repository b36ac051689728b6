// The streaming reader: text arrives in chunks of any size; one window walks
// the layout and decodes the records as the bytes pass, holding only a short
// tail between chunks. What it finds equals what the whole-file reader finds
// in the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "fast.h"
#include "reader/layout_walker.h"
#include "reader/stream_decode.h"

namespace fastx {

class TextScanner {
 public:
  static constexpr size_t kWindow = size_t(256) << 10;  // text bytes held at most

  TextScanner();

  // Room for the next bytes of text: write up to `room` bytes at the pointer,
  // then commit() how many were written.
  char* space(size_t* room);
  void commit(size_t n);
  // The text has ended.
  void finish();

  // The first byte of the text, once known (0 for an empty text); taken once.
  bool take_first_byte(char* first);
  // Skip warnings that are sure to print, in text order.
  std::vector<DropWarning>& warnings() { return warnings_; }

  // After finish(): what the layout walk and the decoder found.
  int64_t size() const { return size_; }
  char first_byte() const { return first_; }
  const LayoutWalk& walk() const { return walker_.walk; }
  Totals totals() const { return totals_; }
  size_t held() const { return outcomes_.held(); }

 private:
  void process(bool at_end);

  std::unique_ptr<char[]> window_;  // [0] the byte before the text still held
  size_t filled_ = 1;
  int64_t size_ = 0;
  bool started_ = false;
  bool first_taken_ = false;
  char first_ = '\0';
  LayoutWalker walker_;
  std::optional<StreamDecoder> decoder_;
  CapacityOutcomes outcomes_;
  std::vector<DropWarning> warnings_;
  Totals totals_;
};

}  // namespace fastx
