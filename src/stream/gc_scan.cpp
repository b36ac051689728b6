// GC counts record by record and window by window, over the streaming
// reader: the decoder tells a listener of each record, and the records are
// handed on in text order once the layout count decides which are kept.
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "decompress/chunk_source.h"
#include "fast.h"
#include "input/open.h"
#include "kernels/kernels.h"
#include "reader/messages.h"
#include "stream/block_pipeline.h"
#include "stream/fastq_records.h"
#include "stream/gc_scan.h"
#include "stream/stream_scan.h"
#include "stream/window_counter.h"

namespace fastx {
namespace {

// A first-in first-out queue that keeps its storage: records wait in it for a
// block or so, one at a time, and fresh memory for each would cost more than
// the record's decoding.
template <class T>
class ReusedQueue {
 public:
  bool empty() const { return head_ == items_.size(); }
  const T& front() const { return items_[head_]; }
  void push_back(const T& item) { items_.push_back(item); }
  void pop_front() {
    if (++head_ == items_.size()) {
      clear();
    } else if (head_ >= 64 && 2 * head_ >= items_.size()) {  // storage stays bounded
      items_.erase(items_.begin(), items_.begin() + std::ptrdiff_t(head_));
      head_ = 0;
    }
  }
  void clear() {
    items_.clear();
    head_ = 0;
  }
  auto begin() const { return items_.begin() + std::ptrdiff_t(head_); }
  auto end() const { return items_.end(); }

 private:
  std::vector<T> items_;
  size_t head_ = 0;
};

// Decoding with capacity C keeps a record met with a natural accepts before
// it when a < C - 1 and it is accepted naturally, or when a == C - 1 and no
// record before it was met with the same a (it fills the last slot, and the
// run ends there). A lower bound L on C decides most records early: the kept
// ones with a < L - 1 (and a == L - 1 when first), the dropped ones with
// a < L - 1. Records are handed on in text order, so a record waits for every
// record before it.
class RecordCollector : public RecordListener {
 public:
  explicit RecordCollector(const GcScanOptions& options)
      : options_(options),
        keep_names_(options.names &&
                    (options.on_record || (options.window > 0 && options.on_window))),
        windows_(options.window, options.step > 0 ? options.step : options.window) {}

  bool wants_names() const override { return keep_names_; }
  bool wants_bases() const override { return options_.lengths || options_.window > 0; }

  void begin() override {
    current_.a = accepted_;
    current_.first = !any_ || last_a_ != accepted_;
    current_.natural = false;
    current_.name_at = names_.size();
    current_.name_length = 0;
    current_.length = current_.gc = current_.at = 0;
    current_.windows.clear();
    if (options_.window > 0) windows_.begin();
    held_cr_ = false;
    in_name_ = true;
    streaming_ = false;
    in_record_ = true;
  }
  void name(const char* p, size_t n) override {
    if (!keep_names_) return;  // only counted: a long name takes no memory
    names_.append(p, n);
    current_.name_length += n;
  }
  // A CR that ends what the decoder gave so far is held back: if the line
  // ends right after it, it belongs to the CR LF line end and is no base; if
  // more bases of the line follow, or the record ends without a newline, it
  // is a base after all. It may end one block while its LF starts the next.
  void bases(const char* p, size_t n) override {
    if (n == 0) return;
    in_name_ = false;
    if (held_cr_) {
      held_cr_ = false;
      take_bases("\r", 1);
    }
    if (p[n - 1] == '\r') {
      held_cr_ = true;
      --n;
    }
    if (n > 0) take_bases(p, n);
  }
  void line_end() override {
    if (in_name_) {  // the name ran to the line end: a CR before it is no part of it
      in_name_ = false;
      if (current_.name_length > 0 && names_.back() == '\r') {
        names_.pop_back();
        --current_.name_length;
      }
    }
    held_cr_ = false;
  }
  void end(bool natural, int64_t gc, int64_t at) override {
    if (held_cr_) {
      held_cr_ = false;
      take_bases("\r", 1);
    }
    current_.gc = gc;
    current_.at = at;
    if (options_.window > 0) windows_.end([&](const GcWindow& w) { window(w); });
    current_.natural = natural;
    any_ = true;
    last_a_ = current_.a;
    if (natural) ++accepted_;
    const Fate f = pending_.empty() ? fate(current_, lower_, false) : Fate::open;
    if (streaming_ || f != Fate::open) {  // settled already: handed on (or not) now
      if (streaming_ || f == Fate::kept) hand_on(current_, !streaming_);
      names_.resize(current_.name_at);
    } else {
      pending_.push_back(current_);
    }
    streaming_ = false;
    in_record_ = false;
  }

  // The layout count is at least `lower`.
  void settle(int64_t lower) {
    lower_ = std::max(lower_, lower);
    while (!pending_.empty()) {
      const Pending& r = pending_.front();
      const Fate f = fate(r, lower_, false);
      if (f == Fate::open) break;
      if (f == Fate::kept) hand_on(r, true);
      pending_.pop_front();
    }
    if (pending_.empty()) {  // only the record being decoded keeps a name
      names_.erase(0, in_record_ ? current_.name_at : names_.size());
      current_.name_at = 0;
    }
  }

  // The final layout count.
  void finish(int64_t count) {
    lower_ = std::max(lower_, count);
    for (const Pending& r : pending_)
      if (fate(r, count, true) == Fate::kept) hand_on(r, true);
    pending_.clear();
    names_.clear();
  }

  bool fasta_mode = false;  // set once the first byte is known

  // The bases of the records handed on, without the CRs of CR LF line ends.

 private:
  struct Pending {
    int64_t a = 0;       // natural accepts before the record
    bool first = false;  // no record before it was met with the same a
    bool natural = false;
    size_t name_at = 0, name_length = 0;  // in names_
    int64_t length = 0, gc = 0, at = 0;
    std::vector<GcWindow> windows;
  };
  enum class Fate { kept, dropped, open };

  // With `final`, c is the layout count itself; otherwise a lower bound.
  static Fate fate(const Pending& r, int64_t c, bool final) {
    if (final) {
      const bool kept = (r.natural && r.a < c - 1) || (r.a == c - 1 && r.first);
      return kept ? Fate::kept : Fate::dropped;
    }
    if (r.natural && (r.a < c - 1 || (r.a == c - 1 && r.first))) return Fate::kept;
    if (!r.natural && (!r.first || r.a < c - 1)) return Fate::dropped;
    return Fate::open;
  }

  void take_bases(const char* p, size_t n) {
    current_.length += int64_t(n);
    if (options_.window > 0) {
      if (!streaming_ && surely_kept_now()) stream_current();
      windows_.bases(p, n, [&](const GcWindow& w) { window(w); });
    }
  }

  std::string_view name_of(const Pending& r) const {
    return std::string_view(names_).substr(r.name_at, r.name_length);
  }
  // A FASTA record (always accepted naturally) whose every predecessor is
  // settled, kept for sure by the count reached: its windows need not wait.
  bool surely_kept_now() const {
    return fasta_mode && pending_.empty() &&
           (current_.a < lower_ - 1 || (current_.a == lower_ - 1 && current_.first));
  }
  void stream_current() {
    streaming_ = true;
    for (const GcWindow& w : current_.windows) options_.on_window(name_of(current_), w);
    current_.windows.clear();
  }
  void window(const GcWindow& w) {
    if (streaming_)
      options_.on_window(name_of(current_), w);
    else
      current_.windows.push_back(w);
  }
  void hand_on(const Pending& r, bool with_windows) {
    if (with_windows && options_.on_window)
      for (const GcWindow& w : r.windows) options_.on_window(name_of(r), w);
    if (options_.on_record) options_.on_record(GcRecord{name_of(r), r.length, r.gc, r.at});
  }

  const GcScanOptions& options_;
  const bool keep_names_;  // someone is told of records or windows
  WindowCounter windows_;
  Pending current_;
  bool streaming_ = false;
  bool in_record_ = false;
  bool held_cr_ = false;  // the last byte given was a CR, not counted yet
  bool in_name_ = false;  // no bases of the current record given yet
  ReusedQueue<Pending> pending_;
  std::string names_;     // the names of the pending records, then the current one's
  int64_t accepted_ = 0;  // natural accepts so far
  int64_t last_a_ = -1;
  bool any_ = false;
  int64_t lower_ = 0;
};

GcFile scan(int fd, int64_t limit, const GcScanOptions& options,
            const std::vector<size_t>* block_sizes) {
  GcFile file;
  ChunkSource source(fd, limit);
  BlockWalker walker;
  BlockDecoder decoder;
  RecordCollector collector(options);
  // Without records or windows to hand on, the decoder runs without a
  // listener (its fastest path): the file's totals are the decoder's.
  const bool listen = options.on_record || (options.window > 0 && options.on_window);
  if (listen) decoder.set_listener(&collector);
  PipelineSettings settings = scan_settings(options.threads, limit);
  settings.block_sizes = block_sizes;
  // Which reader takes the text, once its first byte is known.
  std::optional<FastqRecords> fastq;
  bool chosen = !options.strict_fastq;
  bool first_known = false;
  bool warned = false;
  const ChunkSource::Status status = run_blocks(source, settings, [&](const TextBlock& b) {
    if (!chosen) {
      if (b.length <= 1 && !b.last) return true;  // no text yet
      chosen = true;
      if (b.length > 1 && b.text[1] != '>') fastq.emplace(options);
    }
    if (fastq) {
      if (!fastq->take(b.text, 1, b.to(), b.last)) return false;
      if (b.last) fastq->finish();
      return true;
    }
    scan_block(b, source, walker, decoder);
    char first;
    if (!first_known && decoder.take_first_byte(&first)) {
      first_known = true;
      collector.fasta_mode = first == '>';
    }
    if (!decoder.warnings().empty()) warned = true;
    decoder.warnings().clear();
    if (listen) collector.settle(decoder.capacity(walker.count()));
    return true;
  });
  file.status = status_of(status);
  file.compression = source.compression();
  if (file.status != GcFile::Status::ok) return file;
  if (fastq) {
    file = fastq->file();
    file.compression = source.compression();
    return file;
  }
  decoder.finish(walker.count());
  if (!decoder.warnings().empty()) warned = true;
  if (listen) collector.finish(decoder.capacity(walker.count()));
  const Totals t = decoder.totals();
  const LayoutWalk& walk = walker.result();
  file.empty = decoder.size() == 0;
  file.fasta = decoder.first_byte() == '>';
  file.marker_first = file.fasta || decoder.first_byte() == '@';
  file.records = t.records;
  file.bases = t.bases;
  file.gc = t.gc;
  file.at = t.at;
  file.layout_messages = warned || file.empty || source.short_read() ||
                         !is_marker(decoder.first_byte()) || walk.count == 0 ||
                         walk.fault != LayoutFault::none;
  return file;
}

}  // namespace

GcFile::Status status_of(ChunkSource::Status s) {
  switch (s) {
    case ChunkSource::Status::ok: break;
    case ChunkSource::Status::read_error: return GcFile::Status::read_error;
    case ChunkSource::Status::corrupt_data: return GcFile::Status::corrupt_data;
    case ChunkSource::Status::truncated_data: return GcFile::Status::truncated_data;
  }
  return GcFile::Status::ok;
}

PipelineSettings scan_settings(int threads, int64_t input_size) {
  PipelineSettings settings;
  settings.threads = threads > 0 ? threads : processors_available();
  settings.input_size = input_size;
  settings.inflate_threads = settings.threads >= 2 ? unsigned(settings.threads - 1) : 0;
  return settings;
}

GcFile scan_gc_blocks(int fd, int64_t limit, const GcScanOptions& options,
                      const std::vector<size_t>* block_sizes) {
  try {
    return scan(fd, limit, options, block_sizes);
  } catch (const std::bad_alloc&) {
    GcFile file;
    file.status = GcFile::Status::no_memory;
    return file;
  }
}

struct GcRecordFeed::Windows : WindowCounter {
  using WindowCounter::WindowCounter;
};

GcRecordFeed::GcRecordFeed(const GcScanOptions& options) : options_(options) {
  if (options.window > 0 && options.on_window)
    windows_ =
        std::make_unique<Windows>(options.window, options.step > 0 ? options.step : options.window);
}

GcRecordFeed::~GcRecordFeed() = default;

void GcRecordFeed::add(std::string_view name, std::string_view bases) {
  const vandu::kernels::TextCounts c =
      vandu::kernels::active().count_text(bases.data(), bases.size());
  if (windows_) {
    auto emit = [&](const GcWindow& w) { options_.on_window(name, w); };
    windows_->begin();
    windows_->bases(bases.data(), bases.size(), emit);
    windows_->end(emit);
  }
  add_counted(name, int64_t(bases.size()), c.gc, c.at);
}

void GcRecordFeed::add_counted(std::string_view name, int64_t length, int64_t gc, int64_t at) {
  if (options_.on_record)
    options_.on_record(GcRecord{options_.names ? name : std::string_view(), length, gc, at});
  file_.empty = false;
  ++file_.records;
  file_.bases += length;
  file_.gc += gc;
  file_.at += at;
}

GcFile scan_gc_fd(int fd, int64_t limit, const GcScanOptions& options) {
  return scan_gc_blocks(fd, limit, options, nullptr);
}

GcFile scan_gc(const char* path, const GcScanOptions& options) {
  const vandu::input::Input in = vandu::input::open_input(path);
  if (!in.is_open()) {
    GcFile refused;
    refused.status = GcFile::Status::cannot_open;
    return refused;
  }
  // A regular file is read as far as it was measured; standard input to its end.
  return scan_gc_fd(in.fd(), in.standard_input() ? -1 : in.size(), options);
}

}  // namespace fastx
