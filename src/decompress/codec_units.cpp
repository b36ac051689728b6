// zstd frames and bzip2 streams decoded several at a time on threads: where
// one ends in the input, and the ring of slots their texts are handed on from.
#include "decompress/codec_units.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

namespace codecs {

size_t unit_size(Compression format, const uint8_t* p, size_t n, bool input_ended) {
  if (format == Compression::zstd) {
    // Frames of the library's pre-1.0 formats are left to the reader, which refuses them.
    if (n < 4 || !zstd_magic_prefix(p, 4)) return 0;
    const size_t r = ZSTD_findFrameCompressedSize(p, n);
    return ZSTD_isError(r) ? 0 : r;
  }
  if (format != Compression::bzip2 || sniff(p, n) != Compression::bzip2) return 0;
  // The shortest stream (empty) is 14 bytes; the next one begins with "BZh",
  // a level and a block's or the end's magic (10 bytes).
  constexpr size_t kHead = 10;
  const uint8_t* end = p + n;
  for (const uint8_t* q = p + 10; q + kHead <= end; ++q) {
    q = static_cast<const uint8_t*>(std::memchr(q, 'B', size_t(end - q)));
    if (!q || q + kHead > end) break;
    if (sniff(q, kHead) == Compression::bzip2) return size_t(q - p);
  }
  return input_ended ? n : 0;
}

// A zstd frame that says its text is longer than max_text is not taken
// (it would be decoded up to there in vain).
bool UnitBatches::text_too_long(const uint8_t* unit, size_t n) const {
  if (format_ != Compression::zstd) return false;
  const unsigned long long size = ZSTD_getFrameContentSize(unit, n);
  return size != ZSTD_CONTENTSIZE_UNKNOWN && size != ZSTD_CONTENTSIZE_ERROR &&
         size > limits_.max_text;
}

UnitBatches::UnitBatches(Compression format, const CodecReader::ReadInput& read_input,
                         std::string_view pending, unsigned threads, size_t max_window,
                         const UnitLimits& limits)
    : format_(format),
      read_input_(read_input),
      threads_(std::max(1u, threads)),
      max_window_(max_window),
      limits_(limits),
      capacity_(std::max(2 * limits.max_unit + kSniffBytes, pending.size())),
      slots_(threads_) {
  in_.reset(new uint8_t[capacity_]);
  std::memcpy(in_.get(), pending.data(), pending.size());
  size_ = pending.size();
  for (unsigned t = 1; t < threads_; ++t) {
    try {
      workers_.emplace_back([this] {
        std::unique_lock lock(m_);
        for (;;) {
          cv_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
          if (quit_) return;
          run_queued(lock);
        }
      });
    } catch (const std::exception&) {  // fewer workers: the reading thread decodes the rest
      break;
    }
  }
}

UnitBatches::~UnitBatches() {
  {
    std::lock_guard lock(m_);
    quit_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : workers_) t.join();
}

// Once less than half is left, moves it to the front and reads behind it,
// up to the capacity: a unit of max_unit bytes then lies whole in view.
bool UnitBatches::fill() {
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
bool UnitBatches::decode(Slot& slot) const {
  if (!slot.text) slot.text.reset(new char[limits_.max_text]);
  const std::unique_ptr<Decoder> decoder = make_decoder(format_, 1, max_window_);
  const uint8_t* in = slot.unit.data();
  size_t avail = slot.unit.size();
  char* out = slot.text.get();
  size_t room = limits_.max_text;
  for (;;) {
    const size_t had_in = avail, had_room = room;
    if (decoder->step(in, avail, out, room, true) == Decoder::Step::corrupt) return false;
    if (avail == 0 && decoder->between_streams()) break;
    if (room == 0 || (avail == had_in && room == had_room)) return false;  // too long, or cut
  }
  slot.size = limits_.max_text - room;
  return true;
}

void UnitBatches::run_job(size_t j) {
  Slot& slot = slots_[j % slots_.size()];
  bool whole = false;
  try {
    whole = decode(slot);
  } catch (const std::bad_alloc&) {  // read one after the other instead
  }
  {
    std::lock_guard lock(m_);
    slot.whole = whole;
    slot.done = true;
    --running_;
  }
  cv_.notify_all();
}

// Decodes the first queued unit, the lock let go meanwhile (held on entry,
// with a unit queued, and on return).
void UnitBatches::run_queued(std::unique_lock<std::mutex>& lock) {
  const size_t j = jobs_.front();
  jobs_.pop_front();
  lock.unlock();
  run_job(j);
  lock.lock();
}

// Takes whole units from the input into the free slots and queues them.
void UnitBatches::queue_units() {
  while (!found_all_ && queued_ < handed_ + slots_.size()) {
    if (!fill()) {
      read_error_ = found_all_ = true;
      return;
    }
    const size_t n =
        start_ < size_ ? unit_size(format_, in_.get() + start_, size_ - start_, eof_) : 0;
    if (n == 0 || n > limits_.max_unit || text_too_long(in_.get() + start_, n)) {
      found_all_ = true;
      return;
    }
    Slot& slot = slots_[queued_ % slots_.size()];
    slot.unit.assign(in_.get() + start_, in_.get() + start_ + n);
    slot.done = slot.whole = false;
    start_ += n;
    {
      std::lock_guard lock(m_);
      jobs_.push_back(queued_++);
      ++running_;
    }
    cv_.notify_one();
  }
}

// No more text is handed on here: the input from the first unit not handed
// on (queued ones, then what was not taken, unless reading it failed) is
// read one unit after the other.
void UnitBatches::stop() {
  {
    std::unique_lock lock(m_);
    running_ -= jobs_.size();
    jobs_.clear();
    cv_.wait(lock, [this] { return running_ == 0; });
  }
  stopped_ = true;
  for (size_t j = handed_; j < queued_; ++j) {
    const std::vector<uint8_t>& unit = slots_[j % slots_.size()].unit;
    rest_.append(reinterpret_cast<const char*>(unit.data()), unit.size());
  }
  if (!read_error_) rest_.append(reinterpret_cast<const char*>(in_.get() + start_), size_ - start_);
}

size_t UnitBatches::read(char* dst, size_t room) {
  if (stopped_ || room == 0) return 0;
  for (;;) {
    queue_units();
    if (handed_ == queued_) {  // every unit taken was handed on
      stop();
      return 0;
    }
    Slot& slot = slots_[handed_ % slots_.size()];
    {
      // Wait for the text, decoding queued units meanwhile.
      std::unique_lock lock(m_);
      while (!slot.done) {
        if (jobs_.empty()) {
          cv_.wait(lock, [&] { return slot.done || !jobs_.empty(); });
          continue;
        }
        run_queued(lock);
      }
    }
    if (!slot.whole) {  // this unit and every one after it are read one after the other
      stop();
      return 0;
    }
    const size_t n = std::min(room, slot.size - handed_at_);
    std::memcpy(dst, slot.text.get() + handed_at_, n);
    handed_at_ += n;
    if (handed_at_ == slot.size) {
      ++handed_;
      handed_at_ = 0;
    }
    if (n > 0) return n;
  }
}

}  // namespace codecs
