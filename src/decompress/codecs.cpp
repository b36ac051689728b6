// zstd, xz and bzip2 input through libzstd, liblzma and libbz2: each behind
// one small Decoder, and one reading loop for all three.
#include "decompress/codecs.h"

#include "decompress/codec_units.h"
#include "input/detect.h"

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

namespace fastx {

const char* compression_name(Compression c) {
  switch (c) {
    case Compression::none: return "plain";
    case Compression::gzip: return "gzip";
    case Compression::zstd: return "zstd";
    case Compression::xz: return "xz";
    case Compression::bzip2: return "bzip2";
    case Compression::lzma: return "lzma";
  }
  return "?";
}

}  // namespace fastx

namespace codecs {

bool zstd_magic_prefix(const uint8_t* p, size_t n) {
  static constexpr uint8_t kFrame[] = {0x28, 0xb5, 0x2f, 0xfd};
  // A skippable frame: 0x184D2A50 .. 0x184D2A5F, little-endian.
  static constexpr uint8_t kSkippable[] = {0x50, 0x2a, 0x4d, 0x18};
  n = std::min<size_t>(n, 4);
  if (std::equal(p, p + n, kFrame)) return true;
  return n == 0 || ((p[0] & 0xf0) == kSkippable[0] && std::equal(p + 1, p + n, kSkippable + 1));
}

Compression sniff(const uint8_t* head, size_t n) {
  return vandu::input::codec(
      vandu::input::compression_of(std::string_view(reinterpret_cast<const char*>(head), n)));
}

// The .lzma header has no magic number: its 13 bytes are taken for one only
// when every field holds what a writer puts there. The properties byte
// (lc + 9 * (lp + 5 * pb)) is below 225 with lc + lp <= 4 (what liblzma
// decodes) and is not '@' (lc 1, lp 2, pb 1; '>' already fails lc + lp), so
// FASTA and FASTQ text is never one; the dictionary size is 2^n or
// 2^n + 2^(n-1) bytes, at least 4 KiB (the xz tools round it so); the text
// size is unknown (all bits set) or below 2^48.
bool lzma_alone_header(const uint8_t* head, size_t n) {
  if (n < kLzmaHeaderBytes) return false;
  const unsigned props = head[0];
  if (props >= 225 || props == '@' || props % 9 + props / 9 % 5 > 4) return false;
  uint32_t dictionary = 0;
  for (int i = 4; i >= 1; --i) dictionary = dictionary << 8 | head[i];
  const uint32_t top = dictionary & -dictionary;  // the lowest bit set
  if (dictionary < 4096 || (dictionary != top && dictionary != 3 * top)) return false;
  uint64_t size = 0;
  for (int i = 12; i >= 5; --i) size = size << 8 | head[i];
  return size == UINT64_MAX || size < uint64_t(1) << 48;
}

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

// Streams one after another, and stream padding, by liblzma itself; the end
// is told by LZMA_FINISH once the input has ended. A .lzma file (`alone`) is
// one stream: a byte after its end is corrupt, as the xz command finds it.
class XzDecoder : public Decoder {
 public:
  // threads > 1: blocks decoded on that many threads where the stream says
  // their sizes (as xz -T writes them) and they fit kXzThreadsMemory.
  XzDecoder(unsigned threads, size_t max_dictionary, bool alone = false) : alone_(alone) {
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

std::unique_ptr<Decoder> make_decoder(Compression format, unsigned threads, size_t max_window) {
  switch (format) {
    case Compression::zstd:
      return std::make_unique<ZstdDecoder>(max_window > 0 ? max_window : kMaxZstdWindow);
    case Compression::xz:
      return std::make_unique<XzDecoder>(threads, max_window > 0 ? max_window : kMaxXzDictionary);
    case Compression::bzip2: return std::make_unique<Bzip2Decoder>();
    case Compression::lzma:
      return std::make_unique<XzDecoder>(1, max_window > 0 ? max_window : kMaxXzDictionary, true);
    default: return nullptr;
  }
}

CodecReader::CodecReader(Compression format, ReadInput read_input, std::string_view sniffed,
                         size_t input_room, size_t max_window)
    : format_(format),
      max_window_(max_window),
      read_input_(std::move(read_input)),
      decoder_(make_decoder(format, 1, max_window)),
      room_(std::max(input_room, sniffed.size())) {
  in_.reset(new uint8_t[room_]);
  if (!sniffed.empty()) std::memcpy(in_.get(), sniffed.data(), sniffed.size());
  next_ = in_.get();
  avail_ = sniffed.size();
}

CodecReader::~CodecReader() = default;

void CodecReader::use_threads(unsigned threads, const UnitLimits& limits) {
  if (threads < 2) return;
  if (format_ == Compression::xz) decoder_ = make_decoder(format_, threads, max_window_);
  if (format_ == Compression::bzip2 ||
      (format_ == Compression::zstd && threads >= limits.zstd_threads_from)) {
    units_ = std::make_unique<UnitBatches>(
        format_, read_input_, std::string_view(reinterpret_cast<const char*>(next_), avail_),
        threads, max_window_, limits);
    avail_ = 0;
  }
}

// The batches took no more: what they left is read here, one frame or stream
// after the other. Returns false when their read failed.
bool CodecReader::after_batches() {
  if (units_->read_error()) return false;
  const std::string_view rest = units_->rest();
  eof_ = units_->input_ended();
  if (rest.size() > room_) {
    in_.reset(new uint8_t[rest.size()]);
    room_ = rest.size();
  }
  std::memcpy(in_.get(), rest.data(), rest.size());
  next_ = in_.get();
  avail_ = rest.size();
  units_.reset();
  // Every frame or stream was whole and nothing follows: the text is whole.
  if (avail_ == 0 && eof_) done_ = true;
  return true;
}

// Moves the unread input to the front and reads behind it.
bool CodecReader::refill() {
  std::memmove(in_.get(), next_, avail_);
  next_ = in_.get();
  const ssize_t r = read_input_(in_.get() + avail_, room_ - avail_);
  if (r < 0) return false;
  eof_ = r == 0;
  avail_ += size_t(r);
  return true;
}

size_t CodecReader::fail(Status status) {
  if (status_ == Status::ok) status_ = status;
  done_ = true;
  return 0;
}

// A stream that ends where the decoder stands between streams is whole; one
// that ends anywhere else (or gives no more text with its input spent) is
// cut short.
size_t CodecReader::read(char* dst, size_t room) {
  if (done_ || room == 0 || !decoder_) return 0;
  if (units_) {
    if (const size_t n = units_->read(dst, room); n > 0) return n;
    if (!after_batches()) return fail(Status::read_error);
    if (done_) return 0;
  }
  for (;;) {
    if ((avail_ == 0 || avail_ < room_ / 2) && !eof_ && !refill()) return fail(Status::read_error);
    if (avail_ == 0 && eof_ && decoder_->between_streams()) {
      done_ = true;
      return 0;
    }
    char* out = dst;
    size_t left = room;
    const size_t had = avail_;
    const Decoder::Step step = decoder_->step(next_, avail_, out, left, eof_);
    if (step == Decoder::Step::corrupt) return fail(Status::corrupt);
    const size_t produced = room - left;
    if (produced > 0) return produced;
    // Neither input taken nor text given: the decoder needs more input first.
    if (avail_ == had && !eof_ && step == Decoder::Step::going) {
      if (avail_ == room_) return fail(Status::corrupt);
      if (!refill()) return fail(Status::read_error);
      continue;
    }
    if (eof_ && (avail_ == 0 || avail_ == had)) {
      if ((avail_ == 0 && step == Decoder::Step::stream_end) || decoder_->between_streams()) {
        done_ = true;
        return 0;
      }
      return fail(Status::truncated);
    }
  }
}

}  // namespace codecs
