/*
 * Splits compressed input into whole zstd frames or bzip2 streams, decodes one batch at a time on
 * several threads, and hands the texts on in input order. read() drains the current batch and only
 * then asks next_batch() for another, which tops up the input, measures the units and decodes each
 * into its own text buffer. start_ moves only past units that decoded whole, so whatever ends the
 * batches remains at the front of rest() for the caller.
 */
#include "inflate/codec_units.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

namespace codecs {

size_t unit_size(Compression format, const uint8_t* p, size_t n, bool input_ended) {
  if (format == Compression::zstd) {
    const size_t r = ZSTD_findFrameCompressedSize(p, n);
    return ZSTD_isError(r) ? 0 : r;
  }
  if (format != Compression::bzip2 || sniff(p, n) != Compression::bzip2) return 0;
  // The shortest stream (empty) is 14 bytes; the next one begins with "BZh",
  // a level and a block's or the end's magic.
  const uint8_t* end = p + n;
  // The search starts behind the stream's own ten magic bytes, which would otherwise match at once
  // and give a size of 0.
  for (const uint8_t* q = p + 10; q + kSniffBytes <= end; ++q) {
    q = static_cast<const uint8_t*>(std::memchr(q, 'B', size_t(end - q)));
    if (!q || q + kSniffBytes > end) break;
    // Compressed data can hold these bytes by chance; the piece cut there then fails to decode
    // whole, and the batches stop before it.
    if (sniff(q, kSniffBytes) == Compression::bzip2) return size_t(q - p);
  }
  return input_ended ? n : 0;
}

UnitBatches::UnitBatches(Compression format, const CodecReader::ReadInput& read_input,
                         std::string_view pending, unsigned threads, size_t max_window,
                         const UnitLimits& limits)
    : format_(format),
      read_input_(read_input),
      threads_(std::max(1u, threads)),
      max_window_(max_window),
      limits_(limits),
      capacity_(std::max(threads_ * limits.max_unit, pending.size())),
      texts_(threads_) {
  in_.reset(new uint8_t[capacity_]);
  std::memcpy(in_.get(), pending.data(), pending.size());
  size_ = pending.size();
}

UnitBatches::~UnitBatches() = default;

// Once less than half is left, moves it to the front and reads behind it,
// up to the capacity.
bool UnitBatches::fill() {
  // With two threads and a max_unit of 4 MiB the capacity is at least 8 MiB, so skipping the read
  // leaves 4 MiB and 10 bytes: room for the largest unit and the magic that marks its end.
  if (size_ - start_ >= capacity_ / 2 + kSniffBytes) return true;
  std::memmove(in_.get(), in_.get() + start_, size_ - start_);
  size_ -= start_;
  start_ = 0;
  while (!eof_ && size_ < capacity_) {
    const ssize_t r = read_input_(in_.get() + size_, capacity_ - size_);
    if (r < 0) return false;
    eof_ = r == 0;
    size_ += size_t(r);
  }
  return true;
}

// One frame or stream, decoded alone: whole when it ends exactly at its end.
bool UnitBatches::decode(const uint8_t* unit, size_t n, Text& text) const {
  if (!text.bytes) text.bytes.reset(new char[limits_.max_text]);
  const std::unique_ptr<Decoder> decoder = make_decoder(format_, 1, max_window_);
  const uint8_t* in = unit;
  size_t avail = n;
  char* out = text.bytes.get();
  size_t room = limits_.max_text;
  for (;;) {
    const size_t had_in = avail, had_room = room;
    if (decoder->step(in, avail, out, room, true) == Decoder::Step::corrupt) return false;
    // Tested before the room, so a text of exactly max_text bytes still counts as whole.
    if (avail == 0 && decoder->between_streams()) break;
    if (room == 0 || (avail == had_in && room == had_room)) return false;  // too long, or cut
  }
  text.size = limits_.max_text - room;
  return true;
}

bool UnitBatches::next_batch() {
  if (!fill()) {
    read_error_ = true;
    return false;
  }
  std::vector<std::pair<size_t, size_t>> units;  // where each begins, its size
  for (size_t at = start_; units.size() < threads_ && at < size_;) {
    const size_t n = unit_size(format_, in_.get() + at, size_ - at, eof_);
    if (n == 0 || n > limits_.max_unit) break;
    units.emplace_back(at, n);
    at += n;
  }
  if (units.empty()) return false;
  // Not vector<bool>: the threads write neighbouring elements at the same time, which packed bits
  // would turn into a data race.
  std::vector<char> whole(units.size(), 0);
  auto work = [&](size_t k) {
    try {
      whole[k] = decode(in_.get() + units[k].first, units[k].second, texts_[k]);
    } catch (const std::bad_alloc&) {  // read one after the other instead
    }
  };
  std::vector<std::thread> helpers;
  for (size_t k = 1; k < units.size(); ++k) {
    try {
      helpers.emplace_back(work, k);
    } catch (const std::exception&) {  // no thread: decoded here
      work(k);
    }
  }
  work(0);
  for (std::thread& t : helpers) t.join();
  // Units behind the first failure are dropped even when they decoded, since the text must stay in
  // order; they are decoded again from rest().
  batch_ = 0;
  while (batch_ < units.size() && whole[batch_]) ++batch_;
  if (batch_ < units.size()) stopped_ = true;
  if (batch_ > 0) start_ = units[batch_ - 1].first + units[batch_ - 1].second;
  text_ = text_at_ = 0;
  return batch_ > 0;
}

size_t UnitBatches::read(char* dst, size_t room) {
  for (;;) {
    while (text_ < batch_) {
      const Text& t = texts_[text_];
      const size_t n = std::min(room, t.size - text_at_);
      std::memcpy(dst, t.bytes.get() + text_at_, n);
      text_at_ += n;
      if (text_at_ == t.size) {
        ++text_;
        text_at_ = 0;
      }
      // An empty unit gives no bytes, and returning 0 would mean the end, so the loop goes on to
      // the next text.
      if (n > 0) return n;
    }
    batch_ = 0;
    if (stopped_ || room == 0) return 0;
    if (!next_batch()) {
      stopped_ = true;
      return 0;
    }
  }
}

}  // namespace codecs
