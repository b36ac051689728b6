// Chunked plain, gzip, zstd, xz and bzip2 input for the streaming run, and
// BGZF members taken whole for inflating in parallel.
#include "decompress/chunk_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include "input/detect.h"
#include "util/read_loop.h"

namespace fastx {
namespace {

constexpr size_t kInput = size_t(1) << 20;  // compressed bytes held at a time
constexpr uint32_t kTopUp = 64 << 10;       // fewer bytes than this are topped up first

inline uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

using vandu::input::bgzf_member_size;

}  // namespace

ChunkSource::ChunkSource(int fd, int64_t limit, int64_t size_hint) : fd_(fd), limit_(limit) {
  const int64_t base = limit_ >= 0 ? ::lseek(fd_, 0, SEEK_CUR) : -1;
  while (head_size_ < sizeof head_) {
    const size_t want = room_left(sizeof head_ - head_size_);
    if (want == 0) {
      eof_ = true;
      break;
    }
    const ssize_t r = vandu::io::read_some(fd_, head_ + head_size_, want);
    if (r < 0) {
      status_ = Status::read_error;
      done_ = true;
      return;
    }
    if (r == 0) {
      eof_ = true;
      break;
    }
    head_size_ += size_t(r);
    input_bytes_ += r;
  }
  const vandu::input::Compression told = vandu::input::compression_of(
      std::string_view(reinterpret_cast<const char*>(head_), head_size_));
  compression_ = vandu::input::codec(told);
  gzip_ = compression_ == Compression::gzip;
  struct stat st;
  if (!compressed() && base >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) base_ = base;
  if (!compressed()) return;
  const int64_t size = limit_ >= 0 ? limit_ : size_hint;
  input_room_ = size >= 0 ? size_t(std::clamp<int64_t>(size, 64, int64_t(kInput))) : kInput;
  if (!gzip_) {
    auto reader = [this](uint8_t* dst, size_t n) -> ssize_t {
      const size_t want = room_left(n);
      const ssize_t r = want == 0 ? 0 : vandu::io::read_some(fd_, dst, want);
      if (r > 0) input_bytes_ += r;
      return r;
    };
    codec_ = std::make_unique<codecs::CodecReader>(
        compression_, reader, std::string_view(reinterpret_cast<const char*>(head_), head_size_),
        input_room_);
    head_size_ = 0;
    return;
  }
  bgzf_ = told == vandu::input::Compression::bgzf;
  InputBytes(input_room_).swap(in_);
  state_.reset(new inflate_state);
  isal_inflate_init(state_.get());
  std::memcpy(in_.data(), head_, head_size_);
  state_->next_in = in_.data();
  state_->avail_in = uint32_t(head_size_);
  head_size_ = 0;
}

ChunkSource::~ChunkSource() = default;

size_t ChunkSource::read(char* dst, size_t room) {
  if (done_ || room == 0) return 0;
  if (codec_) return read_codec(dst, room);
  if (!gzip_) return read_plain(dst, room);
  return parallel_ ? inflate_parallel(dst, room) : inflate(dst, room);
}

size_t ChunkSource::read_codec(char* dst, size_t room) {
  const size_t n = codec_->read(dst, room);
  if (n > 0) return n;
  if (codec_->status() != Status::ok) return fail(codec_->status());
  done_ = true;
  return 0;
}

void ChunkSource::inflate_in_parallel(unsigned threads, size_t chunk) {
  // xz: the library's threads decode while this one waits for their text.
  if (codec_ && threads >= 1) codec_->use_threads(threads + 1);
  if (!gzip_ || bgzf_ || done_ || threads < 1 || parallel_) return;
  pinflate::Options options;
  options.threads = threads;
  options.share_pool = true;  // made once the input proves large enough for it
  if (chunk > 0) options.chunk = chunk;
  // The bytes sniffed so far come first, then the rest of the descriptor's.
  const std::string_view sniffed(reinterpret_cast<const char*>(state_->next_in), state_->avail_in);
  auto reader = [this](uint8_t* dst, size_t n) -> ssize_t {
    const size_t want = room_left(n);
    const ssize_t r = want == 0 ? 0 : vandu::io::read_some(fd_, dst, want);
    if (r > 0) input_bytes_ += r;
    return r;
  };
  parallel_ = std::make_unique<pinflate::ParallelInflate>(reader, options, sniffed);
  state_->avail_in = 0;
}

size_t ChunkSource::inflate_parallel(char* dst, size_t room) {
  const size_t n = parallel_->read(dst, room);
  if (n > 0) return n;
  if (parallel_->status() != Status::ok) return fail(parallel_->status());
  done_ = true;
  return 0;
}

size_t ChunkSource::room_left(size_t want) const {
  if (limit_ < 0) return want;
  return size_t(std::min<int64_t>(int64_t(want), std::max<int64_t>(0, limit_ - input_bytes())));
}

size_t ChunkSource::read_plain(char* dst, size_t room) {
  if (head_taken_ < head_size_) {  // the sniffed bytes come first
    const size_t n = std::min(room, head_size_ - head_taken_);
    std::memcpy(dst, head_ + head_taken_, n);
    head_taken_ += n;
    return n;
  }
  if (short_read_) return pad(dst, room);
  const size_t want = eof_ ? 0 : room_left(room);
  const ssize_t r = want == 0 ? 0 : vandu::io::read_some(fd_, dst, want);
  if (r < 0) return fail(Status::read_error);
  if (r == 0) {
    eof_ = true;
    if (limit_ > input_bytes()) {
      short_read_ = true;
      return pad(dst, room);
    }
    done_ = true;
    return 0;
  }
  input_bytes_ += r;
  return size_t(r);
}

size_t ChunkSource::read_at(char* dst, int64_t pos, size_t n, bool& error) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = vandu::io::pread_some(fd_, dst + got, n - got, base_ + pos + int64_t(got));
    if (r < 0) error = true;
    if (r <= 0) break;
    got += size_t(r);
  }
  // The sniffed bytes, read again here, were counted when they were sniffed.
  const int64_t again = std::clamp<int64_t>(int64_t(head_size_) - pos, 0, int64_t(got));
  input_bytes_ += int64_t(got) - again;
  return got;
}

void ChunkSource::end_positional(int64_t end, bool short_read, bool read_error) {
  short_read_ = short_read;
  if (read_error) fail(Status::read_error);
  done_ = true;
  ::lseek(fd_, base_ + end, SEEK_SET);
}

size_t ChunkSource::pad(char* dst, size_t room) {
  const size_t n = size_t(std::min<int64_t>(int64_t(room), limit_ - input_bytes() - padded_));
  if (n == 0) {
    done_ = true;
    return 0;
  }
  std::memset(dst, 0, n);
  padded_ += int64_t(n);
  return n;
}

// Moves the unread input to the front and reads behind it (nothing when the
// buffer is full of unread input).
bool ChunkSource::compact_and_refill() {
  const size_t have = state_->avail_in;
  if (in_.size() > input_room_ &&
      have <= input_room_ / 2) {  // back to the usual size after put_back()
    InputBytes usual(input_room_);
    std::memcpy(usual.data(), state_->next_in, have);
    in_.swap(usual);
  } else {
    std::memmove(in_.data(), state_->next_in, have);
  }
  state_->next_in = in_.data();
  if (have == in_.size()) return true;
  const size_t want = room_left(in_.size() - have);
  const ssize_t r = want == 0 ? 0 : vandu::io::read_some(fd_, in_.data() + have, want);
  if (r < 0) {
    status_ = Status::read_error;
    return false;
  }
  input_bytes_ += r;
  eof_ = r == 0;
  state_->avail_in = uint32_t(have + size_t(r));
  return true;
}

// Every member must follow the one before it directly; after the last one
// only zero bytes may come (padding, which gzip accepts), up to the end.
// Anything else after a member is corruption. A stream that ends inside a
// member is truncated. The member header is read here, by pieces as the input
// comes; the deflate data and the trailer (CRC-32 and size, checked) by the
// inflate.
size_t ChunkSource::inflate(char* dst, size_t room) {
  inflate_state& s = *state_;
  for (;;) {
    // Inflate from a full buffer: fewer, larger inflate calls.
    while (s.avail_in < std::min<size_t>(kTopUp, in_.size() / 2) && !eof_)
      if (!compact_and_refill()) return fail(Status::read_error);
    switch (phase_) {
      case Phase::member_start:
        if (s.avail_in == 0) {  // the end, after a whole member
          done_ = true;
          return 0;
        }
        phase_ = s.next_in[0] == 0 ? Phase::zeros : Phase::header;
        header_ = GzipHeader();
        continue;
      case Phase::zeros: {
        uint8_t* const end = s.next_in + s.avail_in;
        if (std::find_if(s.next_in, end, [](uint8_t b) { return b != 0; }) != end)
          return fail(Status::corrupt_data);
        s.next_in = end;
        s.avail_in = 0;
        if (eof_) {
          done_ = true;
          return 0;
        }
        continue;
      }
      case Phase::header: {
        size_t used = 0;
        const GzipHeader::Result r = header_.feed(s.next_in, s.avail_in, used);
        s.next_in += used;
        s.avail_in -= uint32_t(used);
        if (r == GzipHeader::Result::bad) return fail(Status::corrupt_data);
        if (r == GzipHeader::Result::more) {
          if (eof_) return fail(Status::truncated_data);
          continue;
        }
        uint8_t* next = s.next_in;
        const uint32_t left = s.avail_in;
        isal_inflate_reset(&s);
        s.crc_flag = ISAL_GZIP_NO_HDR_VER;  // raw deflate, then the trailer checked
        s.next_in = next;
        s.avail_in = left;
        phase_ = Phase::body;
        continue;
      }
      case Phase::body: break;
    }
    s.next_out = reinterpret_cast<uint8_t*>(dst);
    s.avail_out = uint32_t(std::min<size_t>(room, uint32_t(1) << 30));
    const uint32_t asked = s.avail_out;
    if (isal_inflate(&s) < 0) return fail(Status::corrupt_data);
    const size_t produced = asked - s.avail_out;
    if (s.block_state == ISAL_BLOCK_FINISH)
      phase_ = Phase::member_start;
    else if (eof_ && s.avail_in == 0 && s.avail_out > 0)
      return fail(Status::truncated_data);
    if (produced > 0) return produced;
  }
}

size_t ChunkSource::fail(Status status) {
  if (status_ == Status::ok) status_ = status;
  done_ = true;
  return 0;
}

bool ChunkSource::take_members(std::vector<uint8_t>& compressed, std::vector<BgzfMember>& members,
                               size_t text_room) {
  if (!bgzf_) return false;
  inflate_state& s = *state_;
  size_t text = 0, taken = 0, bytes = 0;
  for (;;) {
    if (s.avail_in == 0 && eof_) {
      members_ended_ = true;
      return true;
    }
    if (taken == kTakeMembers) return true;
    // Anything but a whole BGZF member next (another kind of member, bytes
    // after the last one, a member cut short) goes through read(), which
    // judges it.
    const int64_t size = bgzf_member_size(s.next_in, s.avail_in);
    if (size < 0) {
      bgzf_ = false;
      return false;
    }
    if (size == 0 || size_t(size) > s.avail_in) {
      if (eof_ || s.avail_in == in_.size() || !compact_and_refill()) {
        bgzf_ = false;
        return false;
      }
      continue;
    }
    const uint32_t isize = le32(s.next_in + size - 4);
    if (isize > text_room) {  // no BGZF member holds that much; let read() judge it
      bgzf_ = false;
      return false;
    }
    if (text + isize > text_room) return true;
    if (taken > 0 && bytes + size_t(size) > kTakeCompressed) return true;
    compressed.insert(compressed.end(), s.next_in, s.next_in + size);
    members.push_back(BgzfMember{uint32_t(size), isize});
    text += isize;
    bytes += size_t(size);
    ++taken;
    s.next_in += size;
    s.avail_in -= uint32_t(size);
  }
}

void ChunkSource::put_back(std::vector<uint8_t> bytes) {
  bgzf_ = false;
  inflate_state& s = *state_;
  const size_t total = bytes.size() + s.avail_in;
  InputBytes joined(std::max(total, input_room_));
  if (!bytes.empty()) std::memcpy(joined.data(), bytes.data(), bytes.size());
  if (s.avail_in) std::memcpy(joined.data() + bytes.size(), s.next_in, s.avail_in);
  in_.swap(joined);
  s.next_in = in_.data();
  s.avail_in = uint32_t(total);
}

size_t ChunkSource::inflate_members(const std::vector<uint8_t>& compressed,
                                    const std::vector<BgzfMember>& members, char* out,
                                    inflate_state& state) {
  const uint8_t* in = compressed.data();
  for (size_t i = 0; i < members.size(); ++i) {
    const BgzfMember& m = members[i];
    // The header as read() reads it, then the deflate data and the trailer,
    // which must end exactly with the member and fill exactly its size.
    GzipHeader header;
    size_t used = 0;
    if (header.feed(in, m.compressed, used) != GzipHeader::Result::done) return i;
    isal_inflate_init(&state);
    state.crc_flag = ISAL_GZIP_NO_HDR_VER;
    state.next_in = const_cast<uint8_t*>(in + used);
    state.avail_in = m.compressed - uint32_t(used);
    state.next_out = reinterpret_cast<uint8_t*>(out);
    state.avail_out = m.text;
    // With the output full, the trailer may still be waiting: inflate again.
    for (int turn = 0; turn < 2 && state.block_state != ISAL_BLOCK_FINISH; ++turn)
      if (isal_inflate(&state) != ISAL_DECOMP_OK) return i;
    if (state.block_state != ISAL_BLOCK_FINISH || state.avail_in != 0 || state.avail_out != 0)
      return i;
    in += m.compressed;
    out += m.text;
  }
  return members.size();
}

}  // namespace fastx
