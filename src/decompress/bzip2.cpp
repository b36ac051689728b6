// bzip2 through libbz2 behind the one Decoder: streams one after another.
#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

#include "decompress/codecs.h"
#include "decompress/decoder.h"

namespace codecs {

namespace {

// Streams one after another: after the end of one, the next begins afresh.
class Bzip2Decoder : public Decoder {
 public:
  Bzip2Decoder() { start(); }
  ~Bzip2Decoder() override { BZ2_bzDecompressEnd(&s_); }

  Step step(const uint8_t*& in, size_t& avail, char*& out, size_t& room, bool) override {
    if (ended_) {
      if (avail == 0) return Step::stream_end;  // the ended stream takes no more calls
      BZ2_bzDecompressEnd(&s_);
      start();
    }
    constexpr size_t kMost = UINT_MAX / 2;
    s_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
    s_.avail_in = unsigned(std::min(avail, kMost));
    s_.next_out = out;
    s_.avail_out = unsigned(std::min(room, kMost));
    const unsigned in_before = s_.avail_in, out_before = s_.avail_out;
    const int r = BZ2_bzDecompress(&s_);
    in += in_before - s_.avail_in;
    avail -= in_before - s_.avail_in;
    out += out_before - s_.avail_out;
    room -= out_before - s_.avail_out;
    if (r == BZ_MEM_ERROR) throw std::bad_alloc();
    if (r == BZ_STREAM_END) {
      ended_ = true;
      return Step::stream_end;
    }
    return r == BZ_OK ? Step::going : Step::corrupt;
  }
  bool between_streams() const override { return ended_; }

 private:
  void start() {
    s_ = bz_stream();
    if (BZ2_bzDecompressInit(&s_, 0, 0) != BZ_OK) throw std::bad_alloc();
    ended_ = false;
  }

  bz_stream s_{};
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<Decoder> make_bzip2_decoder() { return std::make_unique<Bzip2Decoder>(); }

}  // namespace codecs
