// Inflates a gzip stream (one member or several, one after the other) on
// several threads. The compressed input is cut into chunks; workers find a
// block start in each chunk and decode from it with the window unknown, then
// with ISA-L once 32 KiB free of window references exist. A chunk's text is
// taken only when the decode before it, itself proven, reaches the chunk's
// start as a block boundary, so the text is the sequential inflate's, byte for
// byte; a start that does not chain costs time and is thrown away. Where no
// chunk chains, the calling thread inflates on with ISA-L.
//
// Memory: at most `in_flight` chunks are decoded ahead, none further than
// in_flight × stride chunks past the one being inflated (where chunks are
// thrown away, the input is not read on). Each holds its share of the input (chunk +
// overlap bytes), its text with markers (2 bytes a symbol, at most
// max_marker_symbols) and its text from ISA-L (at most max_chunk_text; past
// either cap the calling thread inflates on). Chunks taken wait to be read as
// pieces of text (markers resolved: a byte a symbol), in_flight + 1 pieces at
// most. The calling thread holds the input from where it inflates to the
// chunks decoded ahead and those they may look into, and one step of text (an
// output block, or the text of 64 KiB of input). So, whatever the input size:
//   in_flight × (chunk + overlap + 2 × max_marker_symbols + max_chunk_text)
//   + (in_flight + 1) × max(max_marker_symbols, max_chunk_text)
//   + (in_flight × stride + lookahead + 2) × chunk + out_block + 64 KiB × 1032.
// Typical (FASTQ, about 4 : 1): a chunk's symbols take 8 × chunk, its text
// 4 × chunk. With the defaults on 2 threads (3 chunks in flight, 512 KiB
// chunks) the tool's peak RSS is about 45 MiB on such FASTQ (50 at gzip -1),
// and about 55 MiB on text that compresses 100 : 1, where every chunk meets
// the caps.
//
// Threads that cannot be made leave the work to those there are (none: the
// calling thread alone); a worker that cannot get memory leaves its chunk to
// the calling thread; memory the calling thread cannot get leaves read() by
// std::bad_alloc. Nothing else ends the inflate for want of either.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "decompress/status.h"

namespace fastx::pinflate {

// A fixed set of threads running tasks; it can be shared by several inflates
// (one after the other or at once).
class ThreadPool {
 public:
  // Makes up to `threads` threads: as many as the system gives (a pids or
  // address-space limit may refuse some, or all). size() says how many.
  explicit ThreadPool(unsigned threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // `first`: ahead of the tasks waiting (a short one that others wait for).
  // Tasks must not throw. May throw std::bad_alloc (the task is then not run).
  void submit(std::function<void()> task, bool first = false);
  unsigned size() const;
  // A pool of `threads` threads for the whole process, made on first use and
  // kept to its end: runs one after the other start no threads. A pool that
  // got fewer threads than asked is not kept: the next run asks again.
  static std::shared_ptr<ThreadPool> shared(unsigned threads);
  // Whether the calling thread is one of a pool's.
  static bool on_worker();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct Options {
  unsigned threads = 2;              // workers beside the calling thread; 0: the sequential inflate
  size_t chunk = size_t(512) << 10;  // compressed bytes per chunk
  size_t overlap = size_t(256) << 10;  // bytes past its chunk a worker's marker decode may read
  unsigned lookahead = 2;              // chunks past its own a worker may inflate into
  unsigned in_flight = 0;              // chunks decoded ahead at most; 0: threads + 1
  // Workers decode every stride-th chunk, and the calling thread inflates the
  // chunks between with ISA-L, about twice as fast. 0: 3 for one worker, 2 for
  // up to four, else 1.
  unsigned stride = 0;
  size_t out_block = 0;           // bytes of text per output buffer; 0: 2 × chunk, at most 1 MiB
  size_t max_chunk_text = 0;      // a worker's text, at most; 0: 16 × chunk
  size_t max_marker_symbols = 0;  // a worker's 16-bit symbols, at most; 0: 8 × chunk
  size_t min_parallel = 0;  // inputs of fewer compressed bytes inflate sequentially; 0: 2 chunks
  uint64_t forced_start = ~uint64_t(0);  // test hook: a block start the finder reports (stream bit)
  // Workers to use. If null, made once the input proves large enough for
  // them (min_parallel): the process's shared pool of `threads` threads with
  // share_pool, else a pool of this inflate's own. A pool with fewer threads
  // than `threads` sets the workers (none: the sequential inflate).
  std::shared_ptr<ThreadPool> pool;
  bool share_pool = false;
};

// Test hook: the places where the inflate takes memory or makes a thread.
// With a hook set, each asks it first, and when it answers true fails as the
// system would there: std::bad_alloc, or a thread that cannot be made.
// A failure on a worker leaves its chunk to the calling thread; one on the
// calling thread leaves read() by std::bad_alloc.
enum class FaultSite {
  thread,   // a pool's thread
  task,     // a task handed to the pool
  segment,  // a chunk of compressed input read
  job,      // a chunk handed to a worker
  symbols,  // a worker's 16-bit symbols
  window,   // a worker's copy of the window where ISA-L takes over
  state,    // an ISA-L state
  text,     // a block of text
  resolve,  // a chunk's markers to be resolved
};
using FaultHook = std::function<bool(FaultSite)>;
// Set before an inflate starts and cleared after it has ended (not thread-safe
// against running inflates).
void set_fault_hook(FaultHook hook);

class ParallelInflate {
 public:
  using Status = DecodeStatus;
  // Reads up to n bytes of compressed input to dst: the count, 0 at the end,
  // negative on a read error.
  using Reader = std::function<ssize_t(uint8_t* dst, size_t n)>;

  // `prefix`: bytes of the stream already read (the sniffed magic, say); the
  // stream must start with a gzip member header.
  ParallelInflate(Reader reader, Options options, std::string_view prefix = {});
  ~ParallelInflate();
  ParallelInflate(const ParallelInflate&) = delete;
  ParallelInflate& operator=(const ParallelInflate&) = delete;

  // Reads from a file descriptor (EINTR retried).
  static Reader fd_reader(int fd);

  // Writes up to `room` bytes of text to dst, in order; 0 at the end of the
  // stream or after a failure (then status() says which). A corrupt or cut
  // stream is refused where the sequential inflate refuses it, after the text
  // that the sequential inflate gives before it.
  size_t read(char* dst, size_t room);
  Status status() const;

  struct Stats {
    uint64_t chunks = 0;            // chunks handed to workers
    uint64_t accepted = 0;          // chunks whose text was taken
    uint64_t discarded = 0;         // chunks thrown away (no start, a false start, not reached)
    uint64_t sequential_bytes = 0;  // text inflated by the calling thread
    uint64_t members = 0;           // members whose trailer was checked
  };
  Stats stats() const;
  // Compressed bytes read so far.
  int64_t input_bytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fastx::pinflate
