#include "archive/zip.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "decompress/crc.h"
#include "util/read_loop.h"

namespace archives {
namespace {

using Status = Failure::Status;

constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kDirectoryEntry = 0x02014b50;
constexpr uint32_t kEndRecord = 0x06054b50;
constexpr uint32_t kZip64EndRecord = 0x06064b50;
constexpr uint32_t kZip64Locator = 0x07064b50;
constexpr uint32_t kDescriptor = 0x08074b50;
constexpr uint32_t kSpanMarker = 0x30304b50;  // "PK00": a split archive of one part

// Room for the longest header: 46 fixed bytes and three fields of up to
// 65,535 bytes each.
constexpr size_t kBuffer = size_t(256) << 10;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t le64(const uint8_t* p) { return le32(p) | uint64_t(le32(p + 4)) << 32; }

// Methods.
constexpr uint16_t kStored = 0, kDeflated = 8, kBzip2 = 12, kLzma = 14, kZstd = 93, kXz = 95;
// Flags.
constexpr uint16_t kEncrypted = 1, kLzmaEndMarker = 2, kSizesAfter = 8, kStrongEncryption = 64;

// The zip64 extra field (0x0001) gives, in this order, the sizes and offset
// whose 32-bit fields hold 0xffffffff.
struct Sizes {
  uint64_t text = 0, data = 0, offset = 0;
  bool zip64 = false;  // the field was there
};
bool zip64_extra(const uint8_t* extra, size_t n, Sizes& s) {
  for (size_t at = 0; at + 4 <= n;) {
    const uint16_t id = le16(extra + at), length = le16(extra + at + 2);
    if (at + 4 + length > n) return false;
    if (id == 1) {
      s.zip64 = true;
      const uint8_t* f = extra + at + 4;
      size_t left = length;
      for (uint64_t* v : {&s.text, &s.data, &s.offset}) {
        if (*v != 0xffffffff) continue;
        if (left < 8) return false;
        *v = le64(f);
        f += 8;
        left -= 8;
      }
      return true;
    }
    at += 4 + size_t(length);
  }
  return true;
}

// A mix of the members' CRCs and sizes in order: what a stream's members
// said, which its central directory must say again.
uint64_t mix(uint64_t digest, uint32_t crc, uint64_t data, uint64_t text, uint32_t name,
             uint16_t method, uint64_t offset) {
  for (uint64_t v : {uint64_t(crc), data, text, uint64_t(name) << 16 | method, offset}) {
    digest ^= v + 0x9e3779b97f4a7c15 + (digest << 6) + (digest >> 2);
    digest *= 0xff51afd7ed558ccd;
  }
  return digest;
}

}  // namespace

// The archive's bytes in a buffer, pulled as they are wanted; from a file,
// from any place in it.
class ZipMembers::Input {
 public:
  using Pull = std::function<ssize_t(char* dst, size_t n, int64_t at)>;
  Input(Pull pull, size_t piece) : pull_(std::move(pull)), piece_(std::max<size_t>(piece, 1)) {}

  // At least n bytes in the buffer (n <= kBuffer), fewer only at the end;
  // how many there are.
  size_t want(size_t n) {
    while (end_ - begin_ < n && !over_) {
      if (kBuffer - begin_ < n) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
      }
      const size_t room = std::min(piece_, kBuffer - end_);
      const ssize_t r =
          pull_(reinterpret_cast<char*>(buffer_.data() + end_), room, at_ + int64_t(end_ - begin_));
      if (r <= 0) {
        over_ = true;
        failed_ = r < 0;
      } else {
        end_ += size_t(r);
      }
    }
    return end_ - begin_;
  }
  const uint8_t* data() const { return buffer_.data() + begin_; }
  size_t held() const { return end_ - begin_; }
  void skip(size_t n) {
    begin_ += n;
    at_ += int64_t(n);
  }
  // Passes over n bytes; false when the input ends first.
  bool pass(uint64_t n) {
    while (n > 0) {
      const size_t got = want(size_t(std::min<uint64_t>(n, kBuffer)));
      if (got == 0) return false;
      const size_t take = size_t(std::min<uint64_t>(n, got));
      skip(take);
      n -= take;
    }
    return true;
  }
  // (A file's input) reading from `at` on.
  void seek(int64_t at) {
    begin_ = end_ = 0;
    at_ = at;
    over_ = failed_ = false;
  }
  int64_t at() const { return at_; }
  bool failed() const { return failed_; }

 private:
  Pull pull_;
  size_t piece_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kBuffer);
  size_t begin_ = 0, end_ = 0;
  int64_t at_ = 0;  // where the buffer's first byte is
  bool over_ = false, failed_ = false;
};

// A member's compressed text decoded: what a step used and made, and whether
// the compressed stream ended or is damaged.
class ZipMembers::Decoder {
 public:
  struct Step {
    size_t used = 0, made = 0;
    bool end = false, bad = false;
  };
  virtual ~Decoder() = default;
  virtual Step step(const uint8_t* in, size_t n, char* out, size_t room) = 0;

  // The decoder of `method`; none for a method there is none for.
  // text_size: the text's size when known (LZMA without its end marker needs
  // it), else -1.
  static std::unique_ptr<Decoder> of(uint16_t method, uint16_t flags, int64_t text_size);
};

namespace {

class Inflater : public ZipMembers::Decoder {
 public:
  Inflater() {
    if (inflateInit2(&z_, -15) != Z_OK) throw std::bad_alloc();
  }
  ~Inflater() override { inflateEnd(&z_); }
  Step step(const uint8_t* in, size_t n, char* out, size_t room) override {
    z_.next_in = const_cast<Bytef*>(in);
    z_.avail_in = unsigned(std::min<size_t>(n, 1u << 30));
    z_.next_out = reinterpret_cast<Bytef*>(out);
    z_.avail_out = unsigned(std::min<size_t>(room, 1u << 30));
    const unsigned in_before = z_.avail_in, out_before = z_.avail_out;
    const int r = inflate(&z_, Z_NO_FLUSH);
    Step s{in_before - z_.avail_in, out_before - z_.avail_out, r == Z_STREAM_END, false};
    if (r == Z_MEM_ERROR) throw std::bad_alloc();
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
  static constexpr uint64_t kMemory = uint64_t(256) << 20;
  // lzma: zip's LZMA (text_size: -1 for a stream with its end marker).
  Unxz(bool lzma, int64_t text_size) : lzma_(lzma), text_size_(text_size) {
    if (!lzma_ && lzma_stream_decoder(&x_, kMemory, 0) != LZMA_OK) throw std::bad_alloc();
  }
  ~Unxz() override { lzma_end(&x_); }
  Step step(const uint8_t* in, size_t n, char* out, size_t room) override {
    Step s;
    if (lzma_ && !started_) {  // the zip header, then the decoder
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
      const uint64_t size = text_size_ < 0 ? UINT64_MAX : uint64_t(text_size_);
      for (int i = 0; i < 8; ++i) alone_[5 + i] = uint8_t(size >> (8 * i));
      alone_left_ = sizeof alone_;
      return s;
    }
    if (alone_left_ > 0) {  // the .lzma header, which liblzma takes with room for text
      x_.next_in = alone_ + sizeof alone_ - alone_left_;
      x_.avail_in = alone_left_;
      x_.next_out = reinterpret_cast<uint8_t*>(out);
      x_.avail_out = room;
      const lzma_ret r = lzma_code(&x_, LZMA_RUN);
      if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
      alone_left_ = x_.avail_in;
      s.made = room - x_.avail_out;
      s.bad = (r != LZMA_OK && r != LZMA_STREAM_END) || (alone_left_ > 0 && s.made == 0);
      s.end = r == LZMA_STREAM_END;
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
    default: return nullptr;
  }
}

// The member being read: what its header (or directory entry) says, and how
// far it was read.
struct ZipMembers::Member {
  uint16_t flags = 0, method = 0;
  uint32_t crc = 0;          // as recorded (unknown until the descriptor when sizes_after)
  uint64_t data = 0;         // compressed size, as recorded
  uint64_t text = 0;         // text size, as recorded
  bool sizes_after = false;  // (streamed) they follow the data, in a descriptor
  bool zip64 = false;        // (streamed) the descriptor's sizes are 8 bytes
  bool regular = true;
  // (streamed) Of its name, and where its header is, which the directory
  // repeats.
  uint32_t name_crc = 0;
  uint64_t offset = 0;
  std::unique_ptr<Decoder> decoder;
  // Read so far.
  uint64_t used = 0, made = 0;
  uint32_t crc_made = 0;
  bool decoded = false;  // the compressed stream ended
  bool over = false;     // its bytes are all read, or it failed
  bool failed = false;   // failed alone
};

ZipMembers::ZipMembers(Pull pull, size_t piece) : streamed_(true) {
  in_ = std::make_unique<Input>(
      [pull = std::move(pull)](char* dst, size_t n, int64_t) { return pull(dst, n); }, piece);
}

ZipMembers::ZipMembers(int fd, int64_t size, size_t piece) : streamed_(false), size_(size) {
  auto pull = [fd, size](char* dst, size_t n, int64_t at) -> ssize_t {
    if (at >= size) return 0;
    return vandu::io::pread_some(fd, dst, size_t(std::min<int64_t>(int64_t(n), size - at)), at);
  };
  in_ = std::make_unique<Input>(pull, piece);
  directory_ = std::make_unique<Input>(pull, piece);
  const std::optional<ZipEnd> end = zip_end(fd, size);
  if (!end) {
    fail_archive();
    return;
  }
  entries_left_ = end->entries;
  shift_ = end->shift;
  directory_end_ = end->directory + int64_t(end->directory_size);
  directory_->seek(end->directory);
}

ZipMembers::~ZipMembers() = default;

void ZipMembers::fail_archive(Status status) {
  status_ = status;
  ended_ = true;
  if (member_) member_->over = true;
}

void ZipMembers::fail_member(Status status) {
  status_ = status;
  member_->over = member_->failed = true;
}

std::optional<std::string> ZipMembers::next() {
  for (;;) {
    if (ended_ || !drain()) return std::nullopt;
    if (status_ == Status::corrupt_member || status_ == Status::encrypted_member)
      status_ = Status::ok;
    std::optional<std::string> name = streamed_ ? next_streamed() : next_listed();
    if (!name) return std::nullopt;
    if (member_->regular) return name;
    if (streamed_) {  // a folder, whose text must be none
      char scratch[4096];
      while (!member_->over) read(scratch, sizeof scratch);
      if (ended_) return std::nullopt;
      if (member_->made > 0 && status_ == Status::ok) fail_member();
      if (status_ != Status::ok) {
        member_->regular = true;
        return name;
      }
    }
  }
}

bool ZipMembers::drain() {
  if (!member_) return true;
  // From a file the next member is found by its entry: nothing of this one
  // need be read.
  if (!streamed_) return !ended_;
  char scratch[16384];
  while (!member_->over) read(scratch, sizeof scratch);
  if (streamed_ && !ended_) {
    const Member& m = *member_;
    digest_ = mix(digest_, m.crc, m.data, m.text, m.name_crc, m.method, m.offset);
  }
  return !ended_;
}

std::optional<std::string> ZipMembers::next_streamed() {
  member_.reset();
  if (in_->want(4) < 4) {
    fail_archive(in_->failed() ? Status::read_error : Status::corrupt_archive);
    return std::nullopt;
  }
  uint32_t signature = le32(in_->data());
  if (in_->at() == 0 && signature == kSpanMarker) {  // (offsets count it)
    in_->skip(4);
    if (in_->want(4) < 4) {
      fail_archive();
      return std::nullopt;
    }
    signature = le32(in_->data());
  } else if (in_->at() == 0 && signature != kLocalHeader && signature != kEndRecord) {
    // A self-extracting zip (told by its end record): the program before
    // the first local header, which the central directory's offsets may
    // count or not.
    for (;;) {
      const size_t held = in_->want(4096);
      if (held < 4) {
        fail_archive(in_->failed() ? Status::read_error : Status::corrupt_archive);
        return std::nullopt;
      }
      const uint8_t* p = in_->data();
      if (le32(p) == kLocalHeader) break;
      size_t i = 1;
      while (i + 4 <= held && le32(p + i) != kLocalHeader) ++i;
      in_->skip(i);
    }
    signature = kLocalHeader;
    stub_ = in_->at();
  }
  if (signature != kLocalHeader) {
    if (!directory_ends_stream()) fail_archive();
    ended_ = true;
    return std::nullopt;
  }
  if (in_->want(30) < 30) {
    fail_archive();
    return std::nullopt;
  }
  const uint8_t* h = in_->data();
  const size_t name_length = le16(h + 26), extra_length = le16(h + 28);
  if (in_->want(30 + name_length + extra_length) < 30 + name_length + extra_length) {
    fail_archive();
    return std::nullopt;
  }
  h = in_->data();
  auto m = std::make_unique<Member>();
  m->offset = uint64_t(in_->at() - stub_);
  m->flags = le16(h + 6);
  m->method = le16(h + 8);
  m->crc = le32(h + 14);
  Sizes sizes{le32(h + 22), le32(h + 18), 0, false};
  if (!zip64_extra(h + 30 + name_length, extra_length, sizes)) {
    fail_archive();
    return std::nullopt;
  }
  m->text = sizes.text;
  m->data = sizes.data;
  m->zip64 = sizes.zip64;
  m->sizes_after = m->flags & kSizesAfter;
  std::string name(reinterpret_cast<const char*>(h + 30), name_length);
  m->name_crc = fastx::pinflate::crc32_update(0, name.data(), name.size());
  in_->skip(30 + name_length + extra_length);
  ++seen_;
  m->regular = name.empty() || name.back() != '/';
  const bool encrypted = m->flags & (kEncrypted | kStrongEncryption);
  if (!encrypted)
    m->decoder = Decoder::of(m->method, m->flags,
                             m->sizes_after ? -1 : int64_t(std::min<uint64_t>(m->text, INT64_MAX)));
  member_ = std::move(m);
  if (encrypted) {
    fail_member(Status::encrypted_member);
    // Its end: from the header, or (sizes after) at a descriptor that
    // follows as many bytes as it says.
    member_->over = false;
  } else if (member_->method != kStored && !member_->decoder) {
    fail_member();
    member_->over = false;
  }
  return name;
}

std::optional<std::string> ZipMembers::next_listed() {
  member_.reset();
  if (entries_left_ == 0) {
    if (directory_->at() != directory_end_) fail_archive();
    ended_ = true;
    return std::nullopt;
  }
  --entries_left_;
  Input& d = *directory_;
  if (d.want(46) < 46 || le32(d.data()) != kDirectoryEntry) {
    fail_archive(d.failed() ? Status::read_error : Status::corrupt_archive);
    return std::nullopt;
  }
  const size_t name_length = le16(d.data() + 28), extra_length = le16(d.data() + 30),
               comment_length = le16(d.data() + 32);
  const size_t length = 46 + name_length + extra_length + comment_length;
  if (d.want(length) < length || d.at() + int64_t(length) > directory_end_) {
    fail_archive();
    return std::nullopt;
  }
  const uint8_t* e = d.data();
  auto m = std::make_unique<Member>();
  const uint8_t host = e[5];
  m->flags = le16(e + 8);
  m->method = le16(e + 10);
  m->crc = le32(e + 16);
  Sizes sizes{le32(e + 24), le32(e + 20), le32(e + 42), false};
  const uint32_t attributes = le32(e + 38);
  std::string name(reinterpret_cast<const char*>(e + 46), name_length);
  const bool sizes_right = zip64_extra(e + 46 + name_length, extra_length, sizes);
  d.skip(length);
  m->text = sizes.text;
  m->data = sizes.data;
  // A folder: by its name, or as DOS and unix hosts mark it. It holds no
  // text; one that does is damaged (a flipped bit in its attributes must
  // not hide a member). Links and other entries are members, their text
  // what they hold, as a stream reads them.
  const bool folder = (!name.empty() && name.back() == '/') || (attributes & 0x10) ||
                      (host == 3 && (attributes >> 16 & 0170000) == 0040000);
  m->regular = !folder;
  member_ = std::move(m);
  Member& mm = *member_;
  if (folder) {
    mm.over = true;
    if (mm.text != 0) {
      mm.regular = true;
      fail_member();
    }
    return name;
  }
  if (!sizes_right) {
    fail_member();
    return name;
  }
  if (mm.flags & (kEncrypted | kStrongEncryption)) {
    fail_member(Status::encrypted_member);
    return name;
  }
  // The local header must agree with the entry.
  Input& in = *in_;
  const int64_t at = shift_ + int64_t(std::min<uint64_t>(sizes.offset, INT64_MAX / 2));
  in.seek(at);
  if (in.want(30) < 30 || le32(in.data()) != kLocalHeader) {
    if (in.failed())
      fail_archive(Status::read_error);
    else
      fail_member();
    return name;
  }
  const uint8_t* h = in.data();
  const uint16_t flags = le16(h + 6);
  const size_t local_name = le16(h + 26), local_extra = le16(h + 28);
  const bool same = le16(h + 8) == mm.method && (flags & kEncrypted) == 0 &&
                    ((flags & kSizesAfter) || le32(h + 14) == mm.crc);
  if (!same || in.want(30 + local_name + local_extra) < 30 + local_name + local_extra ||
      std::string_view(reinterpret_cast<const char*>(in.data() + 30), local_name) != name) {
    fail_member();
    return name;
  }
  if (!(flags & kSizesAfter)) {
    Sizes local{le32(in.data() + 22), le32(in.data() + 18), 0, false};
    if (!zip64_extra(in.data() + 30 + local_name, local_extra, local) ||
        (local.text != mm.text || local.data != mm.data)) {
      fail_member();
      return name;
    }
  }
  in.skip(30 + local_name + local_extra);
  if (mm.data > uint64_t(size_ - in.at())) {
    fail_member();
    return name;
  }
  if (mm.method != kStored) {
    mm.decoder = Decoder::of(mm.method, mm.flags, int64_t(std::min<uint64_t>(mm.text, INT64_MAX)));
    if (!mm.decoder) fail_member();
  }
  return name;
}

// After the last local header of a stream: the central directory, its
// entries saying again what the members said, then the end records. False
// when they do not check.
bool ZipMembers::directory_ends_stream() {
  Input& in = *in_;
  const int64_t directory = in.at();
  // The offsets as the directory gives them: from the archive's first
  // header, or (a self-extracting zip whose offsets were adjusted) from the
  // stub's start.
  uint64_t entries = 0, digest = 0, adjusted = 0;
  while (in.want(4) >= 4 && le32(in.data()) == kDirectoryEntry) {
    if (in.want(46) < 46) return false;
    const size_t length =
        46 + size_t(le16(in.data() + 28)) + le16(in.data() + 30) + le16(in.data() + 32);
    if (in.want(length) < length) return false;
    const uint8_t* e = in.data();
    Sizes sizes{le32(e + 24), le32(e + 20), le32(e + 42), false};
    if (!zip64_extra(e + 46 + le16(e + 28), le16(e + 30), sizes)) return false;
    const uint32_t name = fastx::pinflate::crc32_update(0, e + 46, le16(e + 28));
    digest = mix(digest, le32(e + 16), sizes.data, sizes.text, name, le16(e + 10), sizes.offset);
    adjusted = mix(adjusted, le32(e + 16), sizes.data, sizes.text, name, le16(e + 10),
                   sizes.offset - uint64_t(stub_));
    ++entries;
    in.skip(length);
  }
  if (entries != seen_ || (digest != digest_ && adjusted != digest_)) return false;
  const uint64_t offset = uint64_t(directory - (digest == digest_ ? stub_ : 0));
  const uint64_t directory_size = uint64_t(in.at() - directory);
  // The zip64 end record and its locator, then the end record.
  bool zip64 = false;
  if (in.want(4) >= 4 && le32(in.data()) == kZip64EndRecord) {
    if (in.want(56) < 56) return false;
    const uint8_t* z = in.data();
    const uint64_t length = le64(z + 4);
    if (length < 44 || le64(z + 24) != entries || le64(z + 32) != entries ||
        le64(z + 40) != directory_size || le64(z + 48) != offset)
      return false;
    if (!in.pass(12 + length) || in.want(20) < 20 || le32(in.data()) != kZip64Locator) return false;
    in.skip(20);
    zip64 = true;
  }
  if (in.want(22) < 22 || le32(in.data()) != kEndRecord) return false;
  const uint8_t* r = in.data();
  auto agrees = [zip64](uint64_t field, uint64_t all_ones, uint64_t value) {
    return field == value || (zip64 && field == all_ones);
  };
  if (le16(r + 4) != 0 || le16(r + 6) != 0 || !agrees(le16(r + 8), 0xffff, entries) ||
      !agrees(le16(r + 10), 0xffff, entries) || !agrees(le32(r + 12), 0xffffffff, directory_size) ||
      !agrees(le32(r + 16), 0xffffffff, offset))
    return false;
  return in.pass(22 + le16(r + 20));
}

size_t ZipMembers::read(char* dst, size_t n) {
  if (!member_ || member_->over || n == 0) return 0;
  Member& m = *member_;
  if (m.failed) {  // an encrypted member, or one there is no decoder for
    if (!m.sizes_after) {
      if (!in_->pass(m.data)) fail_archive();
      m.over = true;
      return 0;
    }
    // From a stream, its end is a descriptor that follows as many bytes as it says.
    char scratch[16384];
    while (!m.over && read_to_descriptor(scratch, sizeof scratch) > 0) {
    }
    m.over = true;
    return 0;
  }
  if (m.decoder) return read_decoded(dst, n);
  return m.sizes_after ? read_to_descriptor(dst, n) : read_stored(dst, n);
}

size_t ZipMembers::read_stored(char* dst, size_t n) {
  Member& m = *member_;
  if (m.used == m.data) {
    finish_member();
    return 0;
  }
  const size_t got = in_->want(1);
  if (got == 0) {
    fail_archive(in_->failed() ? Status::read_error : Status::corrupt_archive);
    return 0;
  }
  const size_t take = size_t(std::min<uint64_t>({n, got, m.data - m.used}));
  std::memcpy(dst, in_->data(), take);
  in_->skip(take);
  m.used += take;
  m.made += take;
  m.crc_made = fastx::pinflate::crc32_update(m.crc_made, dst, take);
  if (m.used == m.data) finish_member();
  return take;
}

// A stored member whose sizes follow it (and, with the CRC left out, an
// encrypted one or one there is no decoder for): its bytes end at the first
// data descriptor that gives the CRC and sizes of the bytes before it and
// that a header follows.
size_t ZipMembers::read_to_descriptor(char* dst, size_t n) {
  Member& m = *member_;
  const bool check_crc = !m.failed;
  // A descriptor: its signature (which may be left out), the CRC, and two
  // sizes of 4 or 8 bytes; then the next header's signature.
  constexpr size_t kShortest = 4 + 8 + 4, kLongest = 4 + 4 + 16 + 4;
  auto descriptor_at = [&](const uint8_t* p, size_t held, uint64_t size, uint32_t crc) -> size_t {
    for (const size_t sig : {size_t(4), size_t(0)}) {
      if (sig && le32(p) != kDescriptor) continue;
      for (const size_t width :
           {m.zip64 ? size_t(8) : size_t(4), m.zip64 ? size_t(4) : size_t(8)}) {
        const size_t length = sig + 4 + 2 * width;
        if (held < length + 4) continue;
        const uint8_t* f = p + sig;
        const uint64_t data = width == 8 ? le64(f + 4) : le32(f + 4);
        const uint64_t text = width == 8 ? le64(f + 4 + width) : le32(f + 4 + width);
        const uint32_t next = le32(f + 4 + 2 * width);
        if (data != size || (check_crc && (text != size || le32(f) != crc))) continue;
        if (next != kLocalHeader && next != kDirectoryEntry) continue;
        m.crc = le32(f);
        m.data = data;
        m.text = text;
        return length;
      }
    }
    return 0;
  };
  const size_t held = in_->want(kLongest);
  if (held < kShortest) {  // no descriptor can come: the stream ended inside the member
    fail_archive(in_->failed() ? Status::read_error : Status::corrupt_archive);
    return 0;
  }
  const uint8_t* p = in_->data();
  // Where a descriptor may begin and be seen whole (near the stream's end,
  // up to where one no longer fits).
  const size_t last = std::min(n, held >= kLongest ? held - kLongest + 1 : held - kShortest + 1);
  size_t i = 0, found = 0;
  uint32_t crc = m.crc_made;
  size_t crc_at = 0;  // bytes of p in crc
  for (; i < last; ++i) {
    // Only where a size field is right is the CRC worked out.
    const uint32_t size = uint32_t(m.used + i);
    if (le32(p + i + 4) != size && le32(p + i + 8) != size) continue;
    if (check_crc) {
      crc = fastx::pinflate::crc32_update(crc, p + crc_at, i - crc_at);
      crc_at = i;
    }
    found = descriptor_at(p + i, held - i, m.used + i, crc);
    if (found) break;
  }
  if (check_crc) crc = fastx::pinflate::crc32_update(crc, p + crc_at, i - crc_at);
  std::memcpy(dst, p, i);
  in_->skip(i);
  m.used += i;
  m.made += i;
  m.crc_made = crc;
  if (found) {
    in_->skip(found);
    if (check_crc) finish_member();
    m.over = true;
  }
  return i;
}

size_t ZipMembers::read_decoded(char* dst, size_t n) {
  Member& m = *member_;
  if (m.decoded) {
    finish_member();
    return 0;
  }
  for (;;) {
    size_t avail = in_->want(1);
    if (!m.sizes_after) avail = size_t(std::min<uint64_t>(avail, m.data - m.used));
    const Decoder::Step s = m.decoder->step(in_->data(), avail, dst, n);
    in_->skip(s.used);
    m.used += s.used;
    m.made += s.made;
    m.crc_made = fastx::pinflate::crc32_update(m.crc_made, dst, s.made);
    if (!m.sizes_after && m.made > m.text) {  // more text than the entry says
      fail_member();
      if (!in_->pass(m.data - m.used)) fail_archive();
      return 0;
    }
    if (s.end || s.bad || (s.used == 0 && s.made == 0)) {
      if (s.end) {
        m.decoded = true;
        if (s.made == 0) finish_member();
        return s.made;
      }
      if (s.made > 0 && !s.bad) return s.made;
      // Damaged, or the compressed bytes ran out before its end.
      if (m.sizes_after || (avail == 0 && m.used < m.data) || in_->failed()) {
        fail_archive(in_->failed() ? Status::read_error : Status::corrupt_archive);
      } else {
        fail_member();
        if (!in_->pass(m.data - m.used)) fail_archive();
      }
      return 0;
    }
    if (s.made > 0) return s.made;
  }
}

void ZipMembers::finish_member() {
  Member& m = *member_;
  m.over = true;
  if (m.sizes_after && m.decoder) {
    // The descriptor: its signature (which may be left out), the CRC, and
    // the two sizes, of 8 bytes each when the header had a zip64 field.
    const size_t held = in_->want(24);
    const uint8_t* p = in_->data();
    auto take = [&](size_t sig, size_t width) {
      if (held < sig + 4 + 2 * width || (sig && le32(p) != kDescriptor)) return false;
      const uint8_t* f = p + sig;
      const uint64_t data = width == 8 ? le64(f + 4) : le32(f + 4);
      const uint64_t text = width == 8 ? le64(f + 4 + width) : le32(f + 4 + width);
      if (data != m.used || text != m.made) return false;
      m.crc = le32(f);
      m.data = data;
      m.text = text;
      in_->skip(sig + 4 + 2 * width);
      return true;
    };
    const size_t wide = m.zip64 ? 8 : 4, narrow = m.zip64 ? 4 : 8;
    const bool right = take(4, wide) || take(4, narrow) || take(0, wide) || take(0, narrow);
    if (!right) {
      fail_archive();
      return;
    }
  } else if (m.decoder && m.used != m.data) {
    // The compressed stream ended before the bytes the entry gives it.
    fail_member();
    if (!in_->pass(m.data - m.used)) fail_archive();
    return;
  }
  if (m.made != m.text || m.crc_made != m.crc) fail_member();
}

}  // namespace archives
