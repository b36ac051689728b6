// The decoders of a zip member's compression methods: deflate (zlib), bzip2,
// LZMA and xz (liblzma), zstd; each behind ZipMembers::Decoder.
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <memory>
#include <new>

#include "archive/zip_parts.h"

namespace archives {

using namespace zip_format;

namespace {

// Wraps four decompression libraries behind one step() contract: each call takes some compressed
// bytes and some room, and returns how many bytes were used and made, and whether the stream ended
// or is damaged. Library state lives in the decoder between calls, so a member can be fed in
// pieces of any size, in order. Damage comes back in Step, while running out of memory throws
// std::bad_alloc. Decoder::of picks the class from the zip method number.
class Inflater : public ZipMembers::Decoder {
 public:
  Inflater() {
    // Negative window bits select raw deflate with a 32 KiB window: zip members carry no zlib
    // header or checksum trailer.
    if (inflateInit2(&z_, -15) != Z_OK) throw std::bad_alloc();
  }
  ~Inflater() override { inflateEnd(&z_); }
  Step step(const uint8_t* in, size_t n, char* out, size_t room) override {
    z_.next_in = const_cast<Bytef*>(in);
    // avail_in is 32 bits wide, so a plain cast of 4 GiB would give 0; the cap leaves the
    // remainder for the next step, as `used` shows.
    z_.avail_in = unsigned(std::min<size_t>(n, 1u << 30));
    z_.next_out = reinterpret_cast<Bytef*>(out);
    z_.avail_out = unsigned(std::min<size_t>(room, 1u << 30));
    const unsigned in_before = z_.avail_in, out_before = z_.avail_out;
    const int r = inflate(&z_, Z_NO_FLUSH);
    Step s{in_before - z_.avail_in, out_before - z_.avail_out, r == Z_STREAM_END, false};
    if (r == Z_MEM_ERROR) throw std::bad_alloc();
    // Z_BUF_ERROR only says that no progress was possible with these buffers, so it is not damage.
    s.bad = r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR;
    return s;
  }

 private:
  z_stream z_{};
};

class Bunzip : public ZipMembers::Decoder {
 public:
  Bunzip() {
    if (BZ2_bzDecompressInit(&b_, 0, 0) != BZ_OK) throw std::bad_alloc();
  }
  ~Bunzip() override { BZ2_bzDecompressEnd(&b_); }
  Step step(const uint8_t* in, size_t n, char* out, size_t room) override {
    b_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
    b_.avail_in = unsigned(std::min<size_t>(n, 1u << 30));
    b_.next_out = out;
    b_.avail_out = unsigned(std::min<size_t>(room, 1u << 30));
    const unsigned in_before = b_.avail_in, out_before = b_.avail_out;
    const int r = BZ2_bzDecompress(&b_);
    if (r == BZ_MEM_ERROR) throw std::bad_alloc();
    return {in_before - b_.avail_in, out_before - b_.avail_out, r == BZ_STREAM_END,
            r != BZ_OK && r != BZ_STREAM_END};
  }

 private:
  bz_stream b_{};
};

// xz, and zip's LZMA: a 4-byte version and properties size, then the five
// bytes of properties, then the raw stream, read as the .lzma form (whose
// header is those properties and the text's size) by liblzma.
class Unxz : public ZipMembers::Decoder {
 public:
  // A stream needing more than this gets an error from liblzma other than LZMA_MEM_ERROR, so it
  // counts as bad instead of throwing.
  static constexpr uint64_t kMemory = uint64_t(256) << 20;
  // lzma: zip's LZMA (text_size: -1 for a stream with its end marker).
  Unxz(bool lzma, int64_t text_size) : lzma_(lzma), text_size_(text_size) {
    // Only xz is set up here; LZMA waits until step() has gathered its header.
    if (!lzma_ && lzma_stream_decoder(&x_, kMemory, 0) != LZMA_OK) throw std::bad_alloc();
  }
  ~Unxz() override { lzma_end(&x_); }
  Step step(const uint8_t* in, size_t n, char* out, size_t room) override {
    Step s;
    if (lzma_ && !started_) {  // the zip header, then the decoder
      // The nine header bytes may arrive split: pieces of 4 and 20 bytes give takes of 4 and then
      // 5.
      const size_t take = std::min(n, sizeof header_ - got_);
      std::memcpy(header_ + got_, in, take);
      got_ += take;
      s.used = take;
      if (got_ < sizeof header_) return s;
      started_ = true;
      if (le16(header_ + 2) != 5 || lzma_alone_decoder(&x_, kMemory) != LZMA_OK) {
        s.bad = true;
        return s;
      }
      std::memcpy(alone_, header_ + 4, 5);
      // All ones in the .lzma size field means unknown, so the end marker closes the stream.
      const uint64_t size = text_size_ < 0 ? UINT64_MAX : uint64_t(text_size_);
      // Little-endian: a size of 300 is stored as 2c 01 and six zero bytes.
      for (int i = 0; i < 8; ++i) alone_[5 + i] = uint8_t(size >> (8 * i));
      alone_left_ = sizeof alone_;
      return s;
    }
    if (alone_left_ > 0) {  // the .lzma header, which liblzma takes with room for text
      // Resumes where liblzma stopped: with 3 of the 13 bytes left, at alone_[10].
      x_.next_in = alone_ + sizeof alone_ - alone_left_;
      x_.avail_in = alone_left_;
      x_.next_out = reinterpret_cast<uint8_t*>(out);
      x_.avail_out = room;
      const lzma_ret r = lzma_code(&x_, LZMA_RUN);
      if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
      alone_left_ = x_.avail_in;
      s.made = room - x_.avail_out;
      // Header bytes left over with no text made means liblzma is stuck, which would otherwise
      // repeat forever.
      s.bad = (r != LZMA_OK && r != LZMA_STREAM_END) || (alone_left_ > 0 && s.made == 0);
      s.end = r == LZMA_STREAM_END;
      // Nothing from `in` is used yet; if the header made no text, the same call goes on to the
      // member's data.
      if (s.made > 0 || s.bad || s.end) return s;
    }
    x_.next_in = in;
    x_.avail_in = n;
    x_.next_out = reinterpret_cast<uint8_t*>(out);
    x_.avail_out = room;
    const lzma_ret r = lzma_code(&x_, LZMA_RUN);
    if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
    s.used += n - x_.avail_in;
    s.made = room - x_.avail_out;
    s.end = r == LZMA_STREAM_END;
    s.bad = r != LZMA_OK && r != LZMA_STREAM_END && r != LZMA_BUF_ERROR;
    return s;
  }

 private:
  lzma_stream x_ = LZMA_STREAM_INIT;
  bool lzma_;
  int64_t text_size_;
  bool started_ = false;
  uint8_t header_[9];
  size_t got_ = 0;
  uint8_t alone_[13];
  size_t alone_left_ = 0;
};

class Unzstd : public ZipMembers::Decoder {
 public:
  Unzstd() : z_(ZSTD_createDStream()) {
    if (!z_) throw std::bad_alloc();
    ZSTD_DCtx_setParameter(z_, ZSTD_d_windowLogMax, 27);  // 128 MiB, as zstd's own default
  }
  ~Unzstd() override { ZSTD_freeDStream(z_); }
  Step step(const uint8_t* in, size_t n, char* out, size_t room) override {
    ZSTD_inBuffer i{in, n, 0};
    ZSTD_outBuffer o{out, room, 0};
    const size_t r = ZSTD_decompressStream(z_, &o, &i);
    if (ZSTD_isError(r)) return {i.pos, o.pos, false, true};
    // Zero means a frame is fully decoded and flushed; other non-error values mean there is more
    // to do.
    return {i.pos, o.pos, r == 0, false};
  }

 private:
  ZSTD_DStream* z_;
};

}  // namespace

std::unique_ptr<ZipMembers::Decoder> ZipMembers::Decoder::of(uint16_t method, uint16_t flags,
                                                             int64_t text_size) {
  switch (method) {
    case kDeflated: return std::make_unique<Inflater>();
    case kBzip2: return std::make_unique<Bunzip>();
    case kLzma: return std::make_unique<Unxz>(true, flags & kLzmaEndMarker ? -1 : text_size);
    case kXz: return std::make_unique<Unxz>(false, -1);
    case kZstd: return std::make_unique<Unzstd>();
    // Stored members land here too, so callers must check for kStored before treating null as a
    // failure.
    default: return nullptr;
  }
}

}  // namespace archives
