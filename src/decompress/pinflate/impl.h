// The parallel inflate's state, shared by its parts: the input read in chunks
// (input.cpp), the workers and their block-start search (workers.cpp), and the
// chain on the calling thread with the member's checks (chain.cpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decompress/deflate.h"
#include "decompress/parallel_inflate.h"
#include "decompress/pinflate/chunks.h"
#include "decompress/pinflate/isal_span.h"
#include "decompress/pinflate/jobs.h"

namespace fastx::pinflate {

struct ParallelInflate::Impl {
  Impl(Reader r, Options o, std::string_view prefix);
  ~Impl();
  void use_workers(unsigned workers);
  void start_workers();

  std::shared_ptr<BlockRecycler> blocks = std::make_shared<BlockRecycler>();
  std::shared_ptr<Recycler<Bytes>> segments = std::make_shared<Recycler<Bytes>>();
  std::shared_ptr<Recycler<SymbolBuffer>> symbol_buffers =
      std::make_shared<Recycler<SymbolBuffer>>();

  // ---- input ----
  Reader reader;
  Options asked;                 // the settings given
  Options opt;                   // those in force
  std::vector<uint8_t> pending;  // bytes given with the constructor
  std::deque<SegPtr> segs;
  uint64_t first_seg = 0;  // index of segs.front()
  uint64_t loaded = 0;     // segments read
  uint64_t total = 0;      // bytes read
  bool eof = false;
  bool read_failed = false;

  bool load_next();
  SegPtr segment(uint64_t j);

  struct StoreInput : Input {
    Impl& impl;
    explicit StoreInput(Impl& i) : impl(i) {}
    std::pair<const uint8_t*, size_t> at(uint64_t offset) override {
      const SegPtr s = impl.segment(offset / impl.opt.chunk);
      if (!s || offset >= s->offset + s->own) return {nullptr, 0};
      return {s->bytes.data() + (offset - s->offset), s->own - size_t(offset - s->offset)};
    }
  };
  StoreInput store{*this};

  void trim(uint64_t byte);

  // ---- block starts, memoized per chunk ----
  std::mutex found_mu;
  std::map<uint64_t, uint64_t> found;

  uint64_t candidate(uint64_t j, const Segment& seg);
  bool known_candidate(uint64_t j, uint64_t& c);
  uint64_t next_target(Job& job, uint64_t after);

  // ---- workers ----
  static constexpr int kTries = 8;

  void work_or_give_up(Job& job);

  enum class Try { taken, failed, too_long };

  void work(Job& job);
  Try try_start(Job& job, uint64_t start);
  Try finish(Job& job, MarkerDecoder& md, Job::End end, uint64_t at);

  static void wait(Job& job) {
    std::unique_lock<std::mutex> lock(job.mu);
    job.cv.wait(lock, [&] { return job.done; });
  }
  static bool finished(Job& job) {
    std::lock_guard<std::mutex> lock(job.mu);
    return job.done;
  }

  // ---- the chain, on the calling thread ----
  bool parallel;
  bool started = false;
  std::deque<JobPtr> jobs;
  std::vector<JobPtr> retired;  // thrown away before their worker finished
  uint64_t next_job = 1;

  void dispatch(uint64_t position_bit);
  void drop_front();

  // ---- state of the stream ----
  enum class Mode { header, chain, span, trailer, done };
  Mode mode = Mode::header;
  Status status = Status::ok;
  Stats stats;
  uint64_t pos_byte = 0;  // header, trailer: where they start
  uint64_t proven = 0;    // chain: a block boundary of the member's decode
  // The member's text so far, its last 32 KiB or more (fewer at its start):
  // trimmed only once it holds twice that, so that small pieces of text do
  // not move 32 KiB each.
  std::string recent;
  std::string_view window() const {
    const size_t n = std::min<size_t>(recent.size(), kWindow);
    return std::string_view(recent).substr(recent.size() - n);
  }
  uint32_t crc = 0;
  uint64_t isize = 0;
  std::unique_ptr<IsalSpan> span;
  std::vector<SegPtr> span_segs;  // input an adopted span may still point into

  // Text on its way out, in order: ready, or a chunk being resolved.
  struct Piece {
    std::shared_ptr<Resolve> resolve;
    Text text;
  };
  std::deque<Piece> pieces;
  std::deque<Block> out;  // text of pieces taken, for read()
  size_t out_pos = 0;

  void fail(Status s);
  void emit(Text& text);
  void take_piece();
  void resolve_later(Job& f);
  void remember(const uint8_t* p, size_t n);
  void start_member();
  void zeros();
  void check_trailer();
  void start_span(uint64_t bit);
  void chain();
  void accepted(Job& f);
  void advance_span();
  void step();
  size_t read(char* dst, size_t room);
};

}  // namespace fastx::pinflate
