// xz and the legacy .lzma format through liblzma behind the one Decoder; xz
// of several blocks on the library's threads.
#include <lzma.h>

#include <cstdint>
#include <memory>
#include <new>

#include "decompress/codecs.h"
#include "decompress/decoder.h"

namespace codecs {

namespace {

// Streams one after another, and stream padding, by liblzma itself; the end
// is told by LZMA_FINISH once the input has ended. A .lzma file (`alone`) is
// one stream: a byte after its end is corrupt, as the xz command finds it.
class XzDecoder : public Decoder {
 public:
  // threads > 1: blocks decoded on that many threads where the stream says
  // their sizes (as xz -T writes them) and they fit kXzThreadsMemory.
  XzDecoder(unsigned threads, size_t max_dictionary, bool alone) : alone_(alone) {
    // The limit covers the dictionary and the decoder's own state.
    const uint64_t most = max_dictionary + (size_t(8) << 20);
    lzma_ret r;
    if (alone) {
      r = lzma_alone_decoder(&s_, most);
    } else if (threads > 1) {
      lzma_mt mt{};
      mt.flags = LZMA_CONCATENATED;
      mt.threads = threads;
      mt.memlimit_threading = kXzThreadsMemory;
      mt.memlimit_stop = most;
      r = lzma_stream_decoder_mt(&s_, &mt);
    } else {
      r = lzma_stream_decoder(&s_, most, LZMA_CONCATENATED);
    }
    if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
  }
  ~XzDecoder() override { lzma_end(&s_); }

  Step step(const uint8_t*& in, size_t& avail, char*& out, size_t& room,
            bool input_ended) override {
    if (ended_) return avail > 0 ? Step::corrupt : Step::stream_end;
    s_.next_in = in;
    s_.avail_in = avail;
    s_.next_out = reinterpret_cast<uint8_t*>(out);
    s_.avail_out = room;
    const lzma_ret r = lzma_code(&s_, input_ended ? LZMA_FINISH : LZMA_RUN);
    in = s_.next_in;
    avail = s_.avail_in;
    out = reinterpret_cast<char*>(s_.next_out);
    room = s_.avail_out;
    switch (r) {
      case LZMA_OK:
      case LZMA_BUF_ERROR: return Step::going;  // no progress: the reader tells a cut stream
      case LZMA_STREAM_END: ended_ = alone_; return Step::stream_end;
      case LZMA_MEM_ERROR: throw std::bad_alloc();
      default: return Step::corrupt;  // data, format, options, memory-limit errors
    }
  }
  bool between_streams() const override { return ended_; }

 private:
  lzma_stream s_ = LZMA_STREAM_INIT;
  bool alone_;
  bool ended_ = false;  // a .lzma stream ended
};

}  // namespace

std::unique_ptr<Decoder> make_xz_decoder(unsigned threads, size_t max_dictionary, bool alone) {
  return std::make_unique<XzDecoder>(threads, max_dictionary, alone);
}

}  // namespace codecs
