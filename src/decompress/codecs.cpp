// zstd, xz and bzip2 input: the formats' magic bytes, each format's decoder
// (zstd.cpp, xz.cpp, bzip2.cpp), and one reading loop for all three.
#include "decompress/codecs.h"

#include "decompress/codec_units.h"
#include "decompress/decoder.h"
#include "input/detect.h"

#include <algorithm>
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

std::unique_ptr<Decoder> make_decoder(Compression format, unsigned threads, size_t max_window) {
  switch (format) {
    case Compression::zstd: return make_zstd_decoder(max_window > 0 ? max_window : kMaxZstdWindow);
    case Compression::xz:
      return make_xz_decoder(threads, max_window > 0 ? max_window : kMaxXzDictionary, false);
    case Compression::bzip2: return make_bzip2_decoder();
    case Compression::lzma:
      return make_xz_decoder(1, max_window > 0 ? max_window : kMaxXzDictionary, true);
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
    if (step == Decoder::Step::corrupt) return fail(Status::corrupt_data);
    const size_t produced = room - left;
    if (produced > 0) return produced;
    // Neither input taken nor text given: the decoder needs more input first.
    if (avail_ == had && !eof_ && step == Decoder::Step::going) {
      if (avail_ == room_) return fail(Status::corrupt_data);
      if (!refill()) return fail(Status::read_error);
      continue;
    }
    if (eof_ && (avail_ == 0 || avail_ == had)) {
      if ((avail_ == 0 && step == Decoder::Step::stream_end) || decoder_->between_streams()) {
        done_ = true;
        return 0;
      }
      return fail(Status::truncated_data);
    }
  }
}

}  // namespace codecs
