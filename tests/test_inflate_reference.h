// The sequential inflate the parallel one is held against: ISA-L over a whole
// stream in memory, members one after the other, with the rules of the
// streaming input (member headers read by its reader; each member must follow
// the one before directly; after the last one only zero bytes may come; other
// bytes after a member are corrupt; an end inside a member is a cut).
#pragma once

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "decompress/gzip_header.h"
#include "decompress/parallel_inflate.h"

namespace inflate_reference {

struct Result {
  std::string text;
  fastx::pinflate::ParallelInflate::Status status = fastx::pinflate::ParallelInflate::Status::ok;
};

inline Result sequential(std::string_view gz) {
  using Status = fastx::pinflate::ParallelInflate::Status;
  Result res;
  thread_local const auto state = std::make_unique<inflate_state>();
  inflate_state& s = *state;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(gz.data());
  size_t pos = 0;
  bool member_start = true;
  thread_local std::string buf(size_t(16) << 10, '\0');
  for (;;) {
    if (member_start) {
      if (pos == gz.size()) return res;
      if (data[pos] == 0) {  // only zero bytes may follow the last member
        if (std::find_if(data + pos, data + gz.size(), [](uint8_t b) { return b != 0; }) !=
            data + gz.size())
          res.status = Status::corrupt_data;
        return res;
      }
      fastx::GzipHeader header;
      size_t used = 0;
      const fastx::GzipHeader::Result h = header.feed(data + pos, gz.size() - pos, used);
      if (h != fastx::GzipHeader::Result::done) {
        res.status =
            h == fastx::GzipHeader::Result::bad ? Status::corrupt_data : Status::truncated_data;
        return res;
      }
      pos += used;
      isal_inflate_init(&s);
      s.crc_flag = ISAL_GZIP_NO_HDR_VER;  // raw deflate, then the trailer checked
      member_start = false;
    }
    s.next_in = const_cast<uint8_t*>(data + pos);
    s.avail_in = uint32_t(gz.size() - pos);
    s.next_out = reinterpret_cast<uint8_t*>(buf.data());
    s.avail_out = uint32_t(buf.size());
    const int r = isal_inflate(&s);
    res.text.append(buf.data(), buf.size() - s.avail_out);
    pos = gz.size() - s.avail_in;
    if (r < 0) {
      res.status = Status::corrupt_data;
      return res;
    }
    if (s.block_state == ISAL_BLOCK_FINISH) {
      member_start = true;
    } else if (s.avail_in == 0 && s.avail_out > 0) {
      res.status = Status::truncated_data;
      return res;
    }
  }
}

// The parallel inflate over the same bytes, read through a reader that hands
// out at most `piece` bytes at a time.
inline Result parallel(std::string_view gz, const fastx::pinflate::Options& options,
                       fastx::pinflate::ParallelInflate::Stats* stats = nullptr,
                       size_t piece = size_t(1) << 20, size_t room = size_t(1) << 16) {
  size_t at = 0;
  auto reader = [&](uint8_t* dst, size_t n) -> ssize_t {
    n = std::min({n, piece, gz.size() - at});
    std::memcpy(dst, gz.data() + at, n);
    at += n;
    return ssize_t(n);
  };
  fastx::pinflate::ParallelInflate inflate(reader, options);
  Result res;
  std::string buf(room, '\0');
  for (;;) {
    const size_t n = inflate.read(buf.data(), buf.size());
    if (n == 0) break;
    res.text.append(buf.data(), n);
  }
  res.status = inflate.status();
  if (stats) *stats = inflate.stats();
  return res;
}

}  // namespace inflate_reference
