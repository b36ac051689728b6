// The parallel inflate's chain, on the calling thread: chunks decoded ahead
// taken in order where they chain (or inflated on here where none does), the
// member's header, trailer and padding checked, and text handed to read().
#include "decompress/pinflate/impl.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "decompress/gzip_header.h"
#include "util/read_loop.h"

namespace fastx::pinflate {

void ParallelInflate::Impl::fail(Status s) {
  if (status == Status::ok) status = read_failed ? Status::read_error : s;
  mode = Mode::done;
}

void ParallelInflate::Impl::emit(Text& text) {
  for (const Block& b : text.blocks) remember(b.data.get(), b.size);
  pieces.push_back({nullptr, std::move(text)});
  text = Text();
}

// The front piece's text to `out`, counted into the member's CRC and size.
void ParallelInflate::Impl::take_piece() {
  Piece p = std::move(pieces.front());
  pieces.pop_front();
  if (p.resolve) {
    p.resolve->wait(opt.out_block);
    p.text = std::move(p.resolve->text);
    symbol_buffers->give(std::move(p.resolve->symbols));
  }
  crc = crc32_combine(crc, p.text.crc, p.text.size);
  isize += p.text.size;
  for (Block& b : p.text.blocks)
    if (b.size > 0) out.push_back(std::move(b));
}

// Hands chunk f's symbols to a worker to resolve; the window moves on by
// the chunk's last 32 KiB, resolved here.
void ParallelInflate::Impl::resolve_later(Job& f) {
  may_fail_alloc(FaultSite::resolve);
  auto r = std::make_shared<Resolve>();
  r->text.recycler = blocks.get();
  r->window = window();
  const size_t tail = std::min<size_t>(f.nsym, kWindow);
  uint8_t last[kWindow];
  resolve_markers(f.symbols.data() + (f.nsym - tail), tail, window(), last);
  remember(last, tail);
  r->symbols = std::move(f.symbols);
  r->nsym = f.nsym;
  pieces.push_back({r, Text()});
  try {
    opt.pool->submit([r, block = opt.out_block] { r->run(block); }, true);
  } catch (const std::bad_alloc&) {  // the calling thread resolves it when it takes it
  }
}

void ParallelInflate::Impl::remember(const uint8_t* p, size_t n) {
  if (n >= kWindow) {
    recent.assign(reinterpret_cast<const char*>(p + n - kWindow), kWindow);
    return;
  }
  if (recent.size() + n > 2 * kWindow) recent.erase(0, recent.size() - (kWindow - n));
  recent.append(reinterpret_cast<const char*>(p), n);
}

void ParallelInflate::Impl::start_member() {
  if (!started) {
    started = true;
    segment(0);
    while (!eof && total < opt.min_parallel) load_next();
    if (eof && total < opt.min_parallel) parallel = false;
    if (parallel) start_workers();
  }
  const auto [p, n] = store.at(pos_byte);
  if (n == 0) {
    if (read_failed) return fail(Status::read_error);
    mode = Mode::done;
    return;
  }
  if (p[0] == 0) return zeros();
  GzipHeader header;
  uint64_t at = pos_byte;
  for (;;) {
    const auto [q, m] = store.at(at);
    if (m == 0) return fail(Status::truncated_data);
    size_t used = 0;
    const GzipHeader::Result r = header.feed(q, m, used);
    at += used;
    if (r == GzipHeader::Result::done) break;
    if (r == GzipHeader::Result::bad) return fail(Status::corrupt_data);
  }
  proven = at * 8;
  recent.clear();
  crc = 0;
  isize = 0;
  mode = Mode::chain;
}

// After the last member only zero bytes may come, up to the end (padding,
// as gzip takes it); anything else there is corruption.
void ParallelInflate::Impl::zeros() {
  parallel = false;  // no chunk is decoded ahead any more: input is let go as it is passed
  for (uint64_t at = pos_byte;;) {
    const auto [q, m] = store.at(at);
    if (m == 0) {
      if (read_failed) return fail(Status::read_error);
      mode = Mode::done;
      return;
    }
    if (std::find_if(q, q + m, [](uint8_t b) { return b != 0; }) != q + m)
      return fail(Status::corrupt_data);
    at += m;
    trim(at);
  }
}

void ParallelInflate::Impl::check_trailer() {
  while (!pieces.empty()) take_piece();  // the member's whole text in its CRC and size
  uint8_t t[8];
  for (int i = 0; i < 8; ++i) {
    const auto [p, n] = store.at(pos_byte + uint64_t(i));
    if (n == 0) return fail(Status::truncated_data);
    t[i] = p[0];
  }
  uint32_t want_crc = 0, want_size = 0;
  for (int i = 3; i >= 0; --i) {
    want_crc = want_crc << 8 | t[i];
    want_size = want_size << 8 | t[i + 4];
  }
  if (want_crc != crc || want_size != uint32_t(isize)) return fail(Status::corrupt_data);
  ++stats.members;
  pos_byte += 8;
  mode = Mode::header;
}

void ParallelInflate::Impl::start_span(uint64_t bit) {
  const auto [p, n] = store.at(bit / 8);
  span = std::make_unique<IsalSpan>();
  span_segs.clear();
  if (n == 0 && bit % 8 != 0)
    return fail(read_failed ? Status::read_error : Status::truncated_data);
  span->begin(bit, p, window());
  mode = Mode::span;
}

void ParallelInflate::Impl::chain() {
  dispatch(proven);
  trim(proven / 8);
  if (jobs.empty()) return start_span(proven);
  Job& f = *jobs.front();
  // A chunk further on than the next (the calling thread's own chunks lie
  // between): inflate up to it instead of waiting for it.
  if (f.index > proven / (8 * opt.chunk) + 1 && !finished(f)) return start_span(proven);
  wait(f);
  if (f.start == kNoStart || f.start < proven) return drop_front();
  if (f.start > proven || f.end == Job::End::invalid) return start_span(proven);
  // Markers name bytes of the window before the chunk's start: all of them
  // resolve against the same window. With a whole window none can fail, and
  // a worker does it; a shorter one (a member's first 32 KiB) is checked
  // here, in blocks of the usual size.
  if (window().size() == kWindow) {
    resolve_later(f);
    return accepted(f);
  }
  Text resolved;
  resolved.recycler = blocks.get();
  for (size_t done = 0; done < f.nsym;) {
    const auto [dst, room] = resolved.room(opt.out_block);
    const size_t n = std::min(room, f.nsym - done);
    if (!resolve_markers(f.symbols.data() + done, n, window(), dst)) {
      drop_front();
      return start_span(proven);
    }
    resolved.commit(n);
    done += n;
  }
  emit(resolved);
  symbol_buffers->give(std::move(f.symbols));
  accepted(f);
}

// Chunk f, resolved or on its way, is the member's text: its ISA-L text
// follows, and the member goes on from where f ended.
void ParallelInflate::Impl::accepted(Job& f) {
  emit(f.text);
  ++stats.accepted;
  switch (f.end) {
    case Job::End::target: proven = f.end_bit; break;
    case Job::End::final_block:
      pos_byte = (f.end_bit + 7) / 8;
      mode = Mode::trailer;
      break;
    case Job::End::open: start_span(f.end_bit); break;
    case Job::End::live:
      span = std::move(f.span);
      span_segs = f.segs;
      mode = Mode::span;
      break;
    default: break;
  }
  jobs.pop_front();
}

void ParallelInflate::Impl::advance_span() {
  dispatch(span->consumed());
  // The target: the start of the next chunk decoded ahead. While its
  // worker is still at it, the first start it found in the chunk (a later
  // one it may take instead is met in chain()); none yet: a step without.
  uint64_t target = kNoStart;
  while (!jobs.empty()) {
    Job& f = *jobs.front();
    uint64_t start = kNoStart;
    if (finished(f))
      start = f.start;
    else if (!known_candidate(f.index, start))
      break;
    if (start != kNoStart && start >= span->fed()) {
      target = start;
      break;
    }
    drop_front();
  }
  Text text;
  text.recycler = blocks.get();
  const IsalSpan::Result r = span->run_to(target, store, text, opt.out_block, opt.out_block);
  stats.sequential_bytes += text.size;
  emit(text);
  switch (r) {
    case IsalSpan::Result::boundary:
      proven = target;
      span.reset();
      span_segs.clear();
      mode = Mode::chain;
      break;
    case IsalSpan::Result::passed: drop_front(); break;
    case IsalSpan::Result::final_block:
      pos_byte = (span->end_bit() + 7) / 8;
      span.reset();
      span_segs.clear();
      mode = Mode::trailer;
      break;
    case IsalSpan::Result::invalid: fail(Status::corrupt_data); break;
    case IsalSpan::Result::need_input: fail(Status::truncated_data); break;
    case IsalSpan::Result::paused: break;
  }
  if (span) trim(span->consumed() / 8);
}

void ParallelInflate::Impl::step() {
  switch (mode) {
    case Mode::header: start_member(); break;
    case Mode::chain: chain(); break;
    case Mode::span: advance_span(); break;
    case Mode::trailer: check_trailer(); break;
    case Mode::done: break;
  }
}

size_t ParallelInflate::Impl::read(char* dst, size_t room) {
  for (;;) {
    if (!out.empty()) {
      Block& b = out.front();
      const size_t n = std::min(room, b.size - out_pos);
      std::memcpy(dst, b.data.get() + out_pos, n);
      out_pos += n;
      if (out_pos == b.size) {
        if (b.capacity == opt.out_block) blocks->give(std::move(b.data));
        out.pop_front();
        out_pos = 0;
      }
      return n;
    }
    if (room == 0) return 0;
    // The chain runs ahead of a piece still being resolved, by a few pieces.
    if (!pieces.empty() && (mode == Mode::done || pieces.size() > opt.in_flight ||
                            !pieces.front().resolve || pieces.front().resolve->ready())) {
      take_piece();
      continue;
    }
    if (mode == Mode::done) return 0;
    step();
  }
}
ParallelInflate::ParallelInflate(Reader reader, Options options, std::string_view prefix)
    : impl_(new Impl(std::move(reader), std::move(options), prefix)) {}

ParallelInflate::~ParallelInflate() = default;

ParallelInflate::Reader ParallelInflate::fd_reader(int fd) {
  return [fd](uint8_t* dst, size_t n) -> ssize_t { return vandu::io::read_some(fd, dst, n); };
}

size_t ParallelInflate::read(char* dst, size_t room) { return impl_->read(dst, room); }
ParallelInflate::Status ParallelInflate::status() const { return impl_->status; }
ParallelInflate::Stats ParallelInflate::stats() const { return impl_->stats; }
int64_t ParallelInflate::input_bytes() const { return int64_t(impl_->total); }

}  // namespace fastx::pinflate
