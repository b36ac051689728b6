// The buffered writer (plain or BGZF) that keeps its first failure, the
// check that no output is an input, and files written whole or not at all.
#include "gcstat/writers/sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gcstat/messages.h"

namespace gcstat {
namespace {
constexpr size_t kBufferSize = size_t(1) << 20;
constexpr size_t kDirect = size_t(64) << 10;

// BGZF: text in pieces of at most kBlockText bytes, each a gzip member whose
// header's extra field "BC" gives the member's size less one; even text that
// does not compress stays within the 64 KiB a member may have.
constexpr size_t kBlockText = 0xff00;
constexpr size_t kBlockMax = size_t(64) << 10;
constexpr size_t kHeader = 18, kTrailer = 8;
// The empty member that ends a BGZF file.
constexpr char kEndBlock[] =
    "\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff\x06\x00\x42\x43\x02\x00\x1b\x00\x03\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00";

void put_le(char* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = char((value >> (8 * i)) & 0xff);
}
}  // namespace

Sink::Sink(int fd, std::string name, bool owned, bool bgzf)
    : fd_(fd), name_(std::move(name)), owned_(owned), bgzf_(bgzf) {}

void Sink::write_block(const char* text, size_t size) {
  if (error_ != 0) return;
  z_stream z{};
  // Raw deflate: the gzip header and trailer are written here, with the
  // extra field zlib does not write.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    error_ = ENOMEM;
    return;
  }
  block_.resize(kBlockMax);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text));
  z.avail_in = uInt(size);
  z.next_out = reinterpret_cast<Bytef*>(block_.data() + kHeader);
  z.avail_out = uInt(kBlockMax - kHeader - kTrailer);
  const int done = deflate(&z, Z_FINISH);
  const size_t compressed = size_t(z.total_out);
  deflateEnd(&z);
  if (done != Z_STREAM_END) {  // cannot happen for kBlockText bytes; never a broken block
    error_ = EOVERFLOW;
    return;
  }
  const size_t total = kHeader + compressed + kTrailer;
  std::memcpy(block_.data(), "\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff\x06\x00\x42\x43\x02\x00",
              16);
  put_le(block_.data() + 16, uint32_t(total - 1), 2);
  const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(text), uInt(size));
  put_le(block_.data() + kHeader + compressed, uint32_t(crc), 4);
  put_le(block_.data() + kHeader + compressed + 4, uint32_t(size), 4);
  write_out(block_.data(), total);
}

Sink::~Sink() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

void Sink::write(std::string_view bytes) {
  if (bgzf_) {
    // Whole blocks go out as the text comes; the rest waits for more.
    size_t at = 0;
    if (!buffer_.empty()) {
      const size_t take = std::min(bytes.size(), kBlockText - buffer_.size());
      buffer_.append(bytes.substr(0, take));
      at = take;
      if (buffer_.size() < kBlockText) return;
      write_block(buffer_.data(), buffer_.size());
      buffer_.clear();
    }
    for (; bytes.size() - at >= kBlockText; at += kBlockText)
      write_block(bytes.data() + at, kBlockText);
    buffer_.append(bytes.substr(at));
    return;
  }
  // Large pieces (whole chunks of rows) go out without a copy.
  if (bytes.size() >= kDirect || buffer_.size() + bytes.size() > kBufferSize) {
    flush();
    if (bytes.size() >= kDirect) {
      write_out(bytes.data(), bytes.size());
      return;
    }
  }
  buffer_ += bytes;
}

bool Sink::flush() {
  if (bgzf_) return error_ == 0;  // only whole blocks are written before the end
  write_out(buffer_.data(), buffer_.size());
  buffer_.clear();
  return error_ == 0;
}

bool Sink::close() {
  if (bgzf_) {
    if (!buffer_.empty()) write_block(buffer_.data(), buffer_.size());
    buffer_.clear();
    write_out(kEndBlock, sizeof kEndBlock - 1);
    bgzf_ = false;
  }
  flush();
  if (owned_ && fd_ >= 0) {
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
  }
  return error_ == 0;
}

void Sink::write_out(const char* data, size_t size) {
  while (size > 0 && error_ == 0) {
    const ssize_t done = writer_ ? writer_(data, size) : ::write(fd_, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      break;
    }
    data += done;
    size -= size_t(done);
  }
}

std::string message(const std::string& subject, const std::string& text) {
  return "vandu_gcstat: " + subject + ": " + text + "\n";
}

std::string output_is_input(const std::vector<std::string>& outputs,
                            const std::vector<std::string>& inputs, bool dash_is_standard_input) {
  std::vector<std::pair<dev_t, ino_t>> ids(inputs.size());
  std::vector<bool> regular(inputs.size(), false);
  bool looked = false;  // the inputs are looked at only once an output exists
  for (const std::string& out : outputs) {
    struct stat st;
    if (out.empty() || out == "-" || ::stat(out.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    if (!looked) {
      looked = true;
      for (size_t i = 0; i < inputs.size(); ++i) {
        struct stat in;
        const bool standard_input = dash_is_standard_input && inputs[i] == "-";
        if ((standard_input ? ::fstat(0, &in) : ::stat(inputs[i].c_str(), &in)) != 0) continue;
        regular[i] = S_ISREG(in.st_mode);
        ids[i] = {in.st_dev, in.st_ino};
      }
    }
    for (size_t i = 0; i < inputs.size(); ++i)
      if (regular[i] && ids[i] == std::pair{st.st_dev, st.st_ino})
        return message(out, "is also an input (" + inputs[i] + "); give the output another name");
  }
  return "";
}

WholeFile::WholeFile(const std::string& path, Sink& err, bool bgzf) : path_(path) {
  std::string name = path + ".partial.XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    err.write(message(path, cannot_write(errno)));
    return;
  }
  // mkstemp makes the file private; the finished file gets the mode a new file would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  temporary_ = name;
  sink_ = new Sink(fd, path, true, bgzf);
}

WholeFile::~WholeFile() {
  if (!sink_) return;
  delete sink_;
  ::unlink(temporary_.c_str());
}

bool WholeFile::commit(Sink& err) {
  if (!sink_) return false;
  const bool written = sink_->close();
  const int error = sink_->error();
  delete sink_;
  sink_ = nullptr;
  if (!written || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
    err.write(message(path_, cannot_write(written ? errno : error)));
    ::unlink(temporary_.c_str());
    return false;
  }
  return true;
}

}  // namespace gcstat
