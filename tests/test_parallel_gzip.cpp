// Ordinary gzip inflated on several workers in the streaming run: for every
// stream, whole, cut or damaged, the run prints what it prints when the
// reading thread inflates alone (standard output, standard error and status
// compared separately). Small chunks put chunk edges all through the data.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "tool/gc_run.h"

using testing_support::gzip_at;
using testing_support::Output;

namespace {

Output run(const std::string& bytes, int inflate_threads, size_t chunk) {
  vandu::tool::StreamOptions options;
  options.threads = std::max(2, inflate_threads);  // workers are capped at the processors
  options.inflate_threads = inflate_threads;
  options.inflate_chunk = chunk;
  return testing_support::stream_bytes_with(bytes, options);
}

struct Stream {
  std::string name;
  std::string bytes;
};

std::vector<Stream> streams() {
  const std::string text = testing_support::random_reads(4000, 7);  // layout warnings on the way
  const std::string gz = gzip_at(text, 6);
  std::vector<Stream> all = {
      {"level 1", gzip_at(text, 1)},
      {"level 6", gz},
      {"level 9", gzip_at(text, 9)},
      {"fixed Huffman codes", gzip_at(text, 6, Z_FIXED)},
      {"stored blocks", gzip_at(text, 0)},
      {"two members, a name in the second",
       gzip_at(text.substr(0, 100000), 6) + testing_support::gzip(text.substr(100000), "b.fq")},
      {"zero bytes after the member", gz + std::string(70000, '\0')},
      {"a byte after zero bytes", gz + std::string(100, '\0') + "x"},
      {"a byte after the member", gz + "x"},
      {"a cut second member header", gz + gz.substr(0, 5)},
  };
  for (const double at : {0.3, 0.5, 0.9}) {
    std::string flipped = gz;
    flipped[size_t(double(gz.size()) * at)] ^= 0x10;
    all.push_back({"a bit flipped at " + std::to_string(at), flipped});
  }
  std::string crc = gz;
  crc[crc.size() - 6] ^= 1;
  all.push_back({"a wrong CRC-32", crc});
  for (const size_t cut :
       {size_t(12), size_t(4096), size_t(4097), size_t(8191), gz.size() / 2, gz.size() - 4})
    all.push_back({"cut at " + std::to_string(cut), gz.substr(0, cut)});
  return all;
}

TEST(ParallelGzip, SameOutputAsTheSequentialInflate) {
  for (const Stream& s : streams()) {
    const Output want = run(s.bytes, 0, 0);
    for (const int workers : {1, 2, 3}) {
      for (const size_t chunk : {size_t(4096), size_t(20000)}) {
        const std::string where =
            s.name + ", " + std::to_string(workers) + " workers, chunk " + std::to_string(chunk);
        const Output got = run(s.bytes, workers, chunk);
        EXPECT_EQ(got.out, want.out) << where;
        EXPECT_EQ(got.err, want.err) << where;
        EXPECT_EQ(got.status, want.status) << where;
      }
    }
  }
}

// A read that fails after the first bytes of a stream: a socket that times
// out once they are read. The run refuses the input with the read error
// line, whichever thread inflates.
TEST(ParallelGzip, AReadErrorMidwayIsReported) {
  const std::string gz = gzip_at(testing_support::random_reads(3000, 9, false), 6);
  for (const int workers : {0, 1, 2}) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const timeval timeout{0, 200000};
    ASSERT_EQ(::setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout), 0);
    std::thread writer([&] {
      (void)!::write(fds[1], gz.data(), gz.size() / 2);  // and then nothing, open
    });
    vandu::tool::StreamOptions options;
    options.threads = 2;
    options.inflate_threads = workers;
    options.inflate_chunk = 8192;
    int status = -1;
    const Output got = testing_support::capture(
        [&] { status = vandu::tool::run_streaming(fds[0], "in.fq.gz", -1, options); });
    writer.join();
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(got.out, "error: cannot read the input\n") << workers << " workers";
    EXPECT_EQ(got.err, "") << workers << " workers";
    EXPECT_EQ(status, 1) << workers << " workers";
  }
}

}  // namespace
