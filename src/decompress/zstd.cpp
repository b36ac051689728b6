// zstd through libzstd behind the one Decoder: frames one after another,
// skippable ones passed over, each frame decoded the same however it is cut.
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "decompress/codecs.h"
#include "decompress/decoder.h"

namespace codecs {

namespace {

// Frames one after another (skippable ones passed over), each a whole frame.
// Every frame's magic number is checked here before the library sees it:
// libzstd also decodes its pre-1.0 frame formats, but only when a frame's
// first bytes reach it in one piece, so whether such a frame decodes would
// depend on how the input is cut. Those formats are refused.
//
// Each frame's header is gathered here and handed to the library in a call
// of its own. That keeps libzstd from decoding a frame in one pass (which it
// does when a call holds the whole frame and the room for its text), so
// every frame is decoded the same way however the input is cut and on
// however many threads: its one pass and its decoding in pieces disagree
// on some damaged frames, and when a header came in pieces it looked for
// the whole frame past the frame's start.
class ZstdDecoder : public Decoder {
 public:
  explicit ZstdDecoder(size_t max_window) : window_log_(10) {
    while ((size_t(1) << (window_log_ + 1)) <= max_window) ++window_log_;
    fresh_context();
  }
  ~ZstdDecoder() override { ZSTD_freeDCtx(ctx_); }

  Step step(const uint8_t*& in, size_t& avail, char*& out, size_t& room, bool) override {
    if (!in_frame_ && begin_frame(in, avail, out, room) == Step::corrupt) return Step::corrupt;
    if (!in_frame_) return Step::going;  // the header needs more input
    return decode(in, avail, out, room);
  }
  bool between_streams() const override { return between_; }

 private:
  static constexpr size_t kBad = SIZE_MAX;

  // Every frame is decoded as by a context of its own: the library keeps its
  // buffers from frame to frame while they are large enough, and how large
  // they are changes what it makes of a damaged frame, so the verdict on a
  // frame would depend on the frames before it (and a frame decoded alone
  // on a thread, which has none, could be judged otherwise). The library
  // sizes them by the frame's window (the size of a frame of one segment),
  // so a context is kept only for frames of the same window as the one
  // before: the buffers it made for the first are those each would get.
  // A skippable frame is a window of its own.
  using BuffersKey = std::pair<int, uint64_t>;
  static BuffersKey buffers_key(const uint8_t* h, size_t n) {
    if (h[0] != 0x28) return {0, 0};
    if ((h[4] >> 5) & 1) return {1, content_size(h, n)};
    return {2, h[5]};  // the window descriptor
  }
  void fresh_context() {
    ZSTD_DCtx* ctx = ZSTD_createDCtx();
    if (!ctx) throw std::bad_alloc();
    ZSTD_DCtx_setParameter(ctx, ZSTD_d_windowLogMax, window_log_);
    ZSTD_freeDCtx(ctx_);
    ctx_ = ctx;
  }

  // A frame header's fields after its descriptor (byte 4): a window
  // descriptor unless the frame is one segment, a dictionary id of 0, 1, 2
  // or 4 bytes, then a content size of 0 (1 for one segment), 2, 4 or 8
  // bytes, which ends the header.
  static size_t content_size_bytes(unsigned fhd) {
    static constexpr size_t kBytes[] = {0, 2, 4, 8};
    return (fhd >> 6) == 0 ? (fhd >> 5) & 1 : kBytes[fhd >> 6];
  }

  // The size of the frame header that the n bytes at p begin (magic number
  // included), 0 while they are too few to tell, kBad when they begin no
  // frame of the current format.
  static size_t header_size(const uint8_t* p, size_t n) {
    if (!zstd_magic_prefix(p, n)) return kBad;
    if (n < 4) return 0;
    if (p[0] != 0x28) return 8;  // a skippable frame: its magic number and length
    if (n < 5) return 0;
    static constexpr size_t kDictionaryId[] = {0, 1, 2, 4};
    const unsigned fhd = p[4];
    return 5 + ((fhd >> 5) & 1 ? 0 : 1) + kDictionaryId[fhd & 3] + content_size_bytes(fhd);
  }

  // The content size that the whole header h (n bytes) states, or kNoSize (a
  // skippable frame, or a frame that does not say).
  static constexpr uint64_t kNoSize = UINT64_MAX;
  static uint64_t content_size(const uint8_t* h, size_t n) {
    if (h[0] != 0x28) return kNoSize;
    const size_t bytes = content_size_bytes(h[4]);
    if (bytes == 0) return kNoSize;
    uint64_t v = 0;
    for (size_t i = n; i > n - bytes; --i) v = v << 8 | h[i - 1];
    return bytes == 2 ? v + 256 : v;
  }

  // At a frame's start: its header is gathered (from as many calls as it
  // comes in) and handed to the library whole. Going: in_frame_ tells
  // whether the frame has begun.
  Step begin_frame(const uint8_t*& in, size_t& avail, char*& out, size_t& room) {
    for (;;) {
      const size_t n = header_size(header_, have_);
      if (n == kBad) return Step::corrupt;
      if (n > 0 && have_ == n) break;
      if (avail == 0) return Step::going;
      const size_t take = std::min(avail, (n > 0 ? n : have_ + 1) - have_);
      std::memcpy(header_ + have_, in, take);
      in += take;
      avail -= take;
      have_ += take;
      between_ = false;
    }
    const BuffersKey key = buffers_key(header_, have_);
    if (begun_ && key != key_) fresh_context();
    begun_ = true;
    key_ = key;
    in_frame_ = true;
    stated_ = content_size(header_, have_);
    given_ = 0;
    const uint8_t* h = header_;
    size_t left = have_;
    have_ = 0;
    // The library would size its buffer for the frame's text by the size the
    // frame states, and refuse a frame whose blocks give more for lack of
    // room as soon as one goes past it, before a cut after it is seen. It is
    // handed the header without the size: the window alone sizes the buffer,
    // and the size is checked here at the frame's end. A frame of one
    // segment keeps it (its window is that size).
    if (h[0] == 0x28 && !((h[4] >> 5) & 1) && stated_ != kNoSize) {
      left -= content_size_bytes(h[4]);
      header_[4] &= 0x3f;
    }
    if (decode(h, left, out, room) == Step::corrupt || left > 0) return Step::corrupt;
    return Step::going;
  }

  Step decode(const uint8_t*& in, size_t& avail, char*& out, size_t& room) {
    ZSTD_inBuffer src{in, avail, 0};
    ZSTD_outBuffer dst{out, room, 0};
    const size_t r = ZSTD_decompressStream(ctx_, &dst, &src);
    in += src.pos;
    avail -= src.pos;
    out += dst.pos;
    room -= dst.pos;
    if (ZSTD_isError(r)) {
      if (ZSTD_getErrorCode(r) == ZSTD_error_memory_allocation) throw std::bad_alloc();
      return Step::corrupt;
    }
    // A call that takes and gives nothing leaves the decoder where it was.
    // The library stops at the end of each frame, so the next call begins
    // with the next frame's magic.
    if (src.pos > 0 || dst.pos > 0) between_ = r == 0;
    given_ += dst.pos;
    if (!between_) return Step::going;
    in_frame_ = false;
    // In pieces the library leaves the stated size unchecked when the last
    // block is empty: checked here.
    return stated_ != kNoSize && given_ != stated_ ? Step::corrupt : Step::stream_end;
  }

  int window_log_;
  ZSTD_DCtx* ctx_ = nullptr;
  bool begun_ = false;  // the context has begun a frame
  BuffersKey key_;      // of the frames it has begun
  uint8_t header_[18];  // the longest frame header
  size_t have_ = 0;     // header bytes gathered
  bool in_frame_ = false;
  uint64_t stated_ = kNoSize;  // the frame's content size, as its header states it
  uint64_t given_ = 0;         // the frame's text so far
  bool between_ = false;       // a file of magic bytes alone is cut short
};

}  // namespace

std::unique_ptr<Decoder> make_zstd_decoder(size_t max_window) {
  return std::make_unique<ZstdDecoder>(max_window);
}

}  // namespace codecs
