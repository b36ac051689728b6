#include "gcstat/run/run.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "alignments/alignments.h"
#include "archive/detect.h"
#include "archive/members.h"
#include "decompress/status.h"
#include "gcstat/commands/merge.h"
#include "gcstat/distribution.h"
#include "gcstat/inputs/input_kind.h"
#include "gcstat/inputs/replayed_input.h"
#include "gcstat/run/ordered_output.h"
#include "gcstat/run/progress.h"
#include "gcstat/writers/format.h"
#include "gcstat/writers/multiqc.h"
#include "gcstat/writers/plot.h"
#include "gcstat/writers/record_rows.h"
#include "gcstat/writers/sink.h"
#include "gcstat/writers/tracks.h"
#include "util/read_loop.h"

namespace gcstat {
namespace {

bool wants_distribution(const Options& o) {
  return !o.plot.empty() || !o.multiqc.empty() || o.writes(Mode::histogram);
}

// The histogram table is counted apart from the series, which hold the
// windows' distribution.
bool records_apart(const Options& o) { return o.draws_windows() && o.writes(Mode::histogram); }

constexpr size_t kRowChunk = size_t(64) << 10;  // rows handed to the ordered output at once

// A file's rows, written into a local buffer and handed over in chunks.
class Rows {
 public:
  Rows(OrderedOutput& output, size_t file) : output_(output), file_(file) {}
  // Room for `bytes` more at the end of the buffer (made at the first row:
  // most files and members write their rows elsewhere).
  char* room(size_t bytes) {
    if (size_ + bytes > buffer_.size()) {
      hand_over();
      if (bytes > buffer_.size()) buffer_.resize(std::max(bytes, 2 * kRowChunk));
    }
    return buffer_.data() + size_;
  }
  // The rows written into the room end at `end`.
  void wrote(char* end) {
    size_ = size_t(end - buffer_.data());
    if (size_ >= kRowChunk) hand_over();
  }
  void hand_over() {
    if (size_ > 0) output_.append(file_, std::string_view(buffer_.data(), size_));
    size_ = 0;
  }

 private:
  OrderedOutput& output_;
  size_t file_;
  std::vector<char> buffer_;
  size_t size_ = 0;
};

// One table being written: its file (or standard output) and the order of
// its files' rows.
struct Table {
  // Only the first table carries the messages to `err`; the others' outputs
  // have a sink of their own that is never written, so that no two outputs
  // flush the same sink.
  Table(const TableOutput& t, int fd, const std::string& name, OutputKind kind, Sink* err,
        size_t files, size_t budget)
      : table(t.table),
        path(t.path),
        kind(kind),
        sink(fd, name, fd != 1, kind == OutputKind::bgzf),
        output(sink, err ? *err : no_messages, files, budget) {}
  Mode table;
  std::string path;
  OutputKind kind;
  Sink sink;
  Sink no_messages{-1, "", false};
  OrderedOutput output;
};

struct Job {
  const Options& options;
  // Per kind of table (indexed by Mode), its ordered output; null when that
  // table is not written.
  std::array<OrderedOutput*, 4> outputs;
  OrderedOutput& messages;  // the first table's output carries the messages
  // Per input, one series per file read (an archive's members) when drawing
  // or counting a histogram.
  std::vector<std::vector<PlotSeries>>& series;
  std::vector<FileTrack>& tracks;  // one per input when writing a bigWig
  int scan_threads;
  RunProgress& progress;
  // Members of one archive read at the same time: -j's threads, or the
  // processors, shared by the inputs read at once.
  int member_readers = 1;
  std::atomic<bool> any_failed{false};

  OrderedOutput* out(Mode table) const { return outputs[size_t(table)]; }
  // A table could not be written; nothing more needs to be read.
  bool output_failed() const {
    for (OrderedOutput* o : outputs)
      if (o && o->failed()) return true;
    return false;
  }
};

// One file read under input `index`: the input itself, or a member of it.
struct Unit {
  size_t index;
  const std::string& name;  // as every table and message names it
  PlotSeries* series;       // null: no distribution asked for
  FileTrack* track;         // null: no bigWig asked for
  // The records' distribution for the histogram table when the series holds
  // the windows' (null otherwise: the table is of the series).
  GcDistribution* records_apart = nullptr;
};

using Scan = std::function<fastx::GcFile(const fastx::GcScanOptions&)>;

// Why a file that was read failed.
std::string file_failure(const std::string& path, const fastx::GcFile& file) {
  if (file.status == fastx::GcFile::Status::malformed) return file.fault;
  return failure_reason(path, file.status, file.compression);
}

// Text with no record that does not begin as sequence text does is some
// other kind of file.
bool not_sequence(const fastx::GcFile& file) {
  return file.status == fastx::GcFile::Status::ok && !file.empty && file.records == 0 &&
         !file.marker_first;
}

// A file's bytes as its reader takes them: what they were told to be, and
// the descriptor they come from.
struct Told {
  InputKind kind;
  int fd = -1;
  // The file's first `size` bytes, read from offset 0 (a regular file, a
  // member in memory); -1: fd is read on to its end.
  int64_t size = -1;
};

// Reads the file as what it was told to be: alignments through their reader,
// anything else as FASTA/FASTQ text. The reader's own failure of the
// alignments goes to `failure`.
fastx::GcFile scan_told(const Options& o, const std::string& name, const Told& told,
                        const fastx::GcScanOptions& scan, std::string& failure) {
  if (told.kind.alignments == AlignmentFormat::none)
    return fastx::scan_gc_fd(told.fd, told.size, scan);
  return scan_alignments_fd(told.fd, told.size, name, told.kind.alignments, scan, o.reference,
                            failure);
}

// Why a file failed, if it did: its bytes could not be read, the reader of
// its alignments said why, or its scan did.
std::string read_failure(const std::string& name, const fastx::GcFile& file,
                         const std::string& reader_failure, bool read_failed) {
  if (read_failed) return "read error";
  if (!reader_failure.empty()) return reader_failure;
  if (file.status != fastx::GcFile::Status::ok) return file_failure(name, file);
  return "";
}

std::string_view told_format(AlignmentFormat alignments, const fastx::GcFile& file) {
  return alignments == AlignmentFormat::none ? format_name(file.empty, file.fasta)
                                             : alignment_format_name(alignments);
}

// Scans a unit, writing its record and window rows as they come.
fastx::GcFile count_unit(Job& job, const Unit& unit, const Scan& scan_with) {
  const Options& o = job.options;
  const std::string& path = unit.name;
  const size_t index = unit.index;
  OrderedOutput* const record_out = job.out(Mode::records);
  OrderedOutput* const window_out = job.out(Mode::windows);
  const bool drawn = !o.plot.empty() || !o.multiqc.empty();
  GcDistribution* const series_dist = unit.series ? &unit.series->distribution : nullptr;
  // With windows, the picture is of the windows' GC, and the histogram table
  // (of the records) is counted apart; otherwise both are of the records.
  GcDistribution* const window_dist = o.draws_windows() && drawn ? series_dist : nullptr;
  GcDistribution* const dist = o.draws_windows() ? unit.records_apart : series_dist;
  std::optional<Rows> rows;
  if (window_out) rows.emplace(*window_out, index);
  PercentCache percents;  // record and window rows repeat their (gc, at) pairs

  // A file with processors to itself writes its record rows on a thread of
  // their own; they reach the output before anything else of the file.
  std::optional<RecordRows> records;
  if (record_out)
    records.emplace(path, job.scan_threads >= 2,
                    [&](std::string_view text) { record_out->append(index, text); });

  FileTrack* const track = unit.track;

  // The verdict (shown in the picture and the MultiQC files only) is of the
  // reads as FastQC counts them: each read's G/C count over its
  // counted_length(), told by windows of 100 bases of the read as sequenced
  // (an alignment's reverse-strand read from its stored end). A picture of
  // the records is drawn only in runs without windows of the user's.
  const bool verdict = dist && dist == series_dist && drawn && !window_out;
  CountedPart part;
  const auto count = [dist, verdict, &part](const fastx::GcRecord& r) {
    if (!dist) return;
    dist->add(r.gc, r.at);
    if (verdict) dist->add_read(part.read(r.length, r.gc), counted_length(r.length));
  };

  fastx::GcScanOptions scan;
  scan.threads = job.scan_threads;
  scan.strict_fastq = true;
  scan.names = record_out || window_out;
  scan.lengths = record_out || window_out || verdict;
  // Every output that takes the records gets each of them, whichever others
  // are written.
  if (records || dist || track) {
    scan.on_record = [&](const fastx::GcRecord& r) {
      if (records) records->add(r.name, r.length, r.gc, r.at);
      count(r);
      if (track) track->record(r.name, r.length);
    };
  }
  if (verdict) {
    scan.window = scan.step = 100;
    scan.reverse_strand_as_read = true;
    scan.on_window = [&part](std::string_view, const fastx::GcWindow& w) {
      part.window(w.end, w.gc);
    };
  }
  if (window_out) {
    scan.window = o.window;
    scan.step = o.step;
    scan.on_window = [&](std::string_view name, const fastx::GcWindow& w) {
      if (window_dist) window_dist->add(w.gc, w.at);  // windows without A/C/G/T: not counted
      if (o.window_table) {                           // every window, as scanned
        rows->wrote(write_window_table_row(rows->room(window_table_row_max(path, name)), path, name,
                                           w.start, w.end, w.gc, w.at, percents));
        return;
      }
      if (w.gc + w.at == 0) return;  // no A, C, G or T: no GC percent to show
      const std::optional<Stretch> s = window_stretch(w.start, w.end, o.window, o.step);
      if (!s) return;
      if (track) {
        // The value the bedGraph row shows, as the nearest float.
        char text[kPercentMax + 1];
        *percents.write(text, w.gc, w.at) = '\0';
        track->add(s->start, s->end, std::strtof(text, nullptr));
      } else {
        rows->wrote(write_window_row(rows->room(window_row_max(name)), name, s->start, s->end, w.gc,
                                     w.at, percents));
      }
    };
  }

  const fastx::GcFile file = scan_with(scan);
  if (records) records->finish();
  if (rows) rows->hand_over();  // rows written before a failure stand
  return file;
}

// The unit's row (files table, histogram) and warning, or its failure when
// `failure` is not empty.
void conclude_unit(Job& job, const Unit& unit, const fastx::GcFile& file, std::string_view format,
                   const std::string& failure) {
  if (!failure.empty()) {
    job.messages.message(unit.index, message(unit.name, failure));
    if (unit.series) unit.series->failure = failure;
    job.any_failed.store(true, std::memory_order_relaxed);
    return;
  }
  if (unit.series) {
    unit.series->gc = file.gc;
    unit.series->acgt = file.gc + file.at;
  }
  std::string text;
  if (OrderedOutput* files = job.out(Mode::files)) {
    append_file_row(text, unit.name, format, file.records, file.bases, file.gc, file.at);
    files->append(unit.index, text);
  }
  if (OrderedOutput* histogram = job.out(Mode::histogram)) {
    text.clear();
    const GcDistribution& records =
        unit.records_apart ? *unit.records_apart : unit.series->distribution;
    append_histogram_rows(text, unit.name, records.bins(), records.reference().curve);
    histogram->append(unit.index, text);
  }
  if (file.records == 0)
    job.messages.message(unit.index, message(unit.name, "warning: no records"));
}

PlotSeries* new_series(Job& job, size_t index, const std::string& name) {
  if (job.series.empty()) return nullptr;
  PlotSeries& s = job.series[index].emplace_back();
  s.file = name;
  return &s;
}

std::string archive_failure_reason(const archives::Failure& f, archives::Kind kind) {
  using Status = archives::Failure::Status;
  switch (f.status) {
    case Status::ok: return "";
    case Status::read_error: return "read error";
    case Status::corrupt_data:
      return failure_reason("", fastx::GcFile::Status::corrupt_data, f.compression);
    case Status::truncated_data:
      return failure_reason("", fastx::GcFile::Status::truncated_data, f.compression);
    case Status::no_memory: return "out of memory";
    case Status::corrupt_member: return "corrupt zip member";
    case Status::encrypted_member: return "encrypted zip member";
    case Status::corrupt_archive: break;
  }
  return std::string("corrupt ") + archives::kind_name(kind) + " archive";
}

// The tables of an archive's members: an ordered output of each table (and
// of the messages) numbered by member, whose text goes on, in member order,
// into the archive's place in the run's outputs; members read at the same
// time thus write what one reader would.
class MemberOutputs {
 public:
  MemberOutputs(const Job& job, size_t index) {
    for (size_t t = 0; t < job.outputs.size(); ++t) {
      OrderedOutput* parent = job.outputs[t];
      if (!parent) continue;
      Nested& n = nested_[t];
      n.rows.set_writer([parent, index](const char* data, size_t size) {
        parent->append(index, std::string_view(data, size));
        return ssize_t(size);
      });
      if (parent == &job.messages) {
        n.messages.set_writer([parent, index](const char* data, size_t size) {
          parent->message(index, std::string(data, size));
          return ssize_t(size);
        });
      }
      n.output = std::make_unique<OrderedOutput>(n.rows, n.messages, 0, kBudget);
      outputs[t] = n.output.get();
      if (parent == &job.messages) messages = n.output.get();
    }
  }
  // The member is over in every table.
  void finish(size_t member) {
    for (OrderedOutput* o : outputs)
      if (o) o->finish(member);
  }
  // Whatever the last member left in the sinks goes on.
  void flush() {
    for (Nested& n : nested_) {
      n.rows.flush();
      n.messages.flush();
    }
  }

  std::array<OrderedOutput*, 4> outputs{};
  OrderedOutput* messages = nullptr;

 private:
  static constexpr size_t kBudget = size_t(4) << 20;  // per table, past it a temporary file
  struct Nested {
    Sink rows{-1, "", false};
    Sink messages{-1, "", false};
    std::unique_ptr<OrderedOutput> output;
  };
  std::array<Nested, 4> nested_;
};

// Every regular member of the archive open on fd, as a file named
// ARCHIVE:MEMBER, in archive order; members that hold no sequence text are
// left out with one warning naming them. Members are read on the input's
// processors at the same time (one after the other for a bigWig, whose
// track takes the records in order).
void read_archive(Job& job, size_t index, int fd, archives::Kind kind) {
  const std::string& path = job.options.files[index];
  FileTrack* const track = job.tracks.empty() ? nullptr : &job.tracks[index];
  const unsigned readers = track ? 1u : unsigned(std::max(1, job.member_readers));
  MemberOutputs member_outputs(job, index);
  std::vector<std::vector<PlotSeries>> no_series;
  std::vector<FileTrack> no_tracks;
  Job members{job.options,
              member_outputs.outputs,
              *member_outputs.messages,
              no_series,
              no_tracks,
              readers > 1 ? 1 : job.scan_threads,
              job.progress};
  // What a member being read keeps, from its read to its end; then what the
  // run keeps of it: its series (when drawn), or its name (when left out).
  struct Member {
    std::string name;
    fastx::GcFile file;
    std::unique_ptr<PlotSeries> series;
    AlignmentFormat alignments = AlignmentFormat::none;
    std::string failure;  // said by the alignments' reader
    bool read_failed = false;
    GcDistribution records_apart;  // see Unit
  };
  std::map<size_t, Member> reading;           // by member number
  std::map<size_t, PlotSeries> drawn_series;  // by member number
  std::map<size_t, std::string> left_out;     // by member number
  std::mutex kept_mutex;
  auto state = [&](size_t m) -> Member& {
    std::lock_guard lock(kept_mutex);
    return reading[m];
  };
  const bool drawn = !job.series.empty();
  const bool apart = drawn && records_apart(job.options);
  std::atomic<bool> cut_told{false};
  archives::MemberReader reader;
  reader.read = [&](size_t m, const std::string& member, int member_fd, int64_t size) {
    Member& st = state(m);
    st.name = path + ":" + member;
    if (drawn) {
      st.series = std::make_unique<PlotSeries>();
      st.series->file = st.name;
      st.series->member_at = path.size() + 1;
    }
    const Unit unit{m, st.name, st.series.get(), track, apart ? &st.records_apart : nullptr};
    // A member is told as a file of its bytes is, but for archives: one
    // among them is no sequence text of its own, and is left out.
    st.file = count_unit(members, unit, [&](const fastx::GcScanOptions& scan) {
      if (size >= 0) {
        Told told{kind_of_file_bytes(member_fd, size, false), member_fd, size};
        st.alignments = told.kind.alignments;
        return scan_told(job.options, st.name, told, scan, st.failure);
      }
      ReplayedInput once(member_fd, kind_sizes().head);  // alignments are told by it
      const InputKind kind = kind_of_replayed(once, false);
      st.alignments = kind.alignments;
      const Told told{kind, once.fd(), -1};
      if (told.fd < 0) {
        st.read_failed = true;
        return fastx::GcFile{};
      }
      const fastx::GcFile file = scan_told(job.options, st.name, told, scan, st.failure);
      st.read_failed = once.finish();
      return file;
    });
  };
  reader.done = [&](size_t m, const archives::Failure& cut) {
    job.progress.member_done();
    Member& st = state(m);
    const Unit unit{m, st.name, st.series.get(), track, apart ? &st.records_apart : nullptr};
    const bool sequence =
        cut || st.alignments != AlignmentFormat::none || st.read_failed || !not_sequence(st.file);
    if (cut) {
      if (!cut.member_alone()) cut_told = true;  // the archive's failure, told on its member
      conclude_unit(members, unit, st.file, {}, archive_failure_reason(cut, kind));
    } else if (sequence) {
      conclude_unit(members, unit, st.file, told_format(st.alignments, st.file),
                    read_failure(st.name, st.file, st.failure, st.read_failed));
    }
    member_outputs.finish(m);
    std::lock_guard lock(kept_mutex);
    if (!sequence)
      left_out[m] = st.name.substr(path.size() + 1);
    else if (st.series)
      drawn_series.emplace(m, std::move(*st.series));
    reading.erase(m);
  };
  archives::MemberOptions options;
  options.threads = unsigned(std::max(0, job.scan_threads - 1));
  options.readers = readers;
  const archives::Failure failure = archives::read_members(fd, kind, reader, options);
  member_outputs.flush();
  if (members.any_failed.load()) job.any_failed.store(true, std::memory_order_relaxed);
  for (auto& [m, series] : drawn_series) job.series[index].push_back(std::move(series));
  std::string names;
  for (const auto& [m, name] : left_out) names += (names.empty() ? "" : ", ") + name;
  if (!names.empty()) {
    job.messages.message(
        index, message(path, "warning: members without FASTA or FASTQ text left out: " + names));
  }
  if (failure && !cut_told) {
    job.messages.message(index, message(path, archive_failure_reason(failure, kind)));
    job.any_failed.store(true, std::memory_order_relaxed);
  }
}

// An input opened to be read: what it was told to be, and where its bytes
// come from.
struct OpenInput {
  Told told;       // fd -1: read by its path (whose reader says why it cannot be)
  int owned = -1;  // closed at the end
  std::optional<ReplayedInput> once;  // an input read once, its first bytes held
  ~OpenInput() {
    once.reset();  // its thread reads `owned` until then
    if (owned >= 0) ::close(owned);
  }
  // Reading an input read once failed: its reader met an end that was not
  // the input's.
  bool read_failed() { return once && (told.fd < 0 || once->finish()); }
};

// Opens the input and tells what it is, the same way however it comes: a
// regular file (also as standard input, from its start) is told by its
// bytes where they lie; anything else (a pipe, a FIFO, a socket, standard
// input from a file read partly already) is read once, its first bytes held
// to tell it by, and then given again.
void open_input(const std::string& path, OpenInput& in) {
  struct stat st;
  int fd = -1;
  if (path == "-") {
    if (::fstat(0, &st) != 0) return;
    if (S_ISREG(st.st_mode) && ::lseek(0, 0, SEEK_CUR) == 0) {
      in.told = Told{kind_of_file_bytes(0, st.st_size), 0, st.st_size};
      return;
    }
    if (!S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode) && !S_ISREG(st.st_mode)) return;
    fd = 0;
  } else {
    if (::stat(path.c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
      // Opened without waiting, in case the path was replaced by a FIFO since.
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) return;
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
      }
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
      in.owned = fd;
      in.told = Told{kind_of_file_bytes(fd, st.st_size), fd, st.st_size};
      return;
    }
    if (!S_ISFIFO(st.st_mode)) return;
    // A FIFO is waited on until a writer opens it.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    in.owned = fd;
  }
  in.once.emplace(fd, kind_sizes().held);
  in.told.kind = kind_of_replayed(*in.once);
  in.told.fd = in.once->fd();
}

void read_file(Job& job, size_t index) {
  const std::string& path = job.options.files[index];
  OpenInput in;
  open_input(path, in);
  const Told& told = in.told;
  if (told.kind.archive != archives::Kind::none && told.fd >= 0) {
    read_archive(job, index, told.fd, told.kind.archive);
    if (in.read_failed()) {
      job.messages.message(index, message(path, "read error"));
      job.any_failed.store(true, std::memory_order_relaxed);
    }
    return;
  }
  GcDistribution apart;
  const Unit unit{index, path, new_series(job, index, path),
                  job.tracks.empty() ? nullptr : &job.tracks[index],
                  job.series.empty() || !records_apart(job.options) ? nullptr : &apart};
  const AlignmentFormat alignments = told.kind.alignments;
  std::string failure;  // of the reads themselves, said by their reader
  const fastx::GcFile file = count_unit(job, unit, [&](const fastx::GcScanOptions& scan) {
    if (told.fd < 0) return in.once ? fastx::GcFile{} : fastx::scan_gc(path.c_str(), scan);
    return scan_told(job.options, path, told, scan, failure);
  });
  failure = read_failure(path, file, failure, in.read_failed());
  if (failure.empty() && alignments == AlignmentFormat::none && not_sequence(file))
    failure = "not FASTA or FASTQ";
  conclude_unit(job, unit, file, told_format(alignments, file), failure);
}

// read_file, with running out of memory outside the scan (the rows, the
// record-row writer) made the file's failure, as it is inside the scan; then
// the file is finished in the ordered output, once.
void read_file_or_fail(Job& job, size_t index) {
  try {
    read_file(job, index);
  } catch (const std::bad_alloc&) {
    job.any_failed.store(true, std::memory_order_relaxed);
    const std::string& path = job.options.files[index];
    try {
      const std::string reason = failure_reason(path, fastx::GcFile::Status::no_memory);
      job.messages.message(index, message(path, reason));
      if (!job.series.empty()) {
        if (job.series[index].empty()) new_series(job, index, path);
        job.series[index].back().failure = reason;
      }
    } catch (const std::bad_alloc&) {  // the status says it
    }
  }
  for (OrderedOutput* o : job.outputs)
    if (o) o->finish(index);
  job.progress.input_done(index);
}

void say_out_of_memory() {
  static const char kNoMemory[] = "vandu_gcstat: out of memory\n";
  [[maybe_unused]] const ssize_t ignored = ::write(2, kNoMemory, sizeof kNoMemory - 1);
}

}  // namespace

std::string failure_reason(const std::string& path, fastx::GcFile::Status status,
                           fastx::Compression compression) {
  using Status = fastx::GcFile::Status;
  switch (status) {
    case Status::ok: return "";
    case Status::read_error: return "read error";
    case Status::corrupt_data:
      return fastx::data_failure(fastx::DecodeStatus::corrupt_data, compression);
    case Status::truncated_data:
      return fastx::data_failure(fastx::DecodeStatus::truncated_data, compression);
    case Status::no_memory: return "out of memory";
    case Status::malformed: return "malformed FASTQ";
    case Status::cannot_open: break;
  }
  // The reader says only that it could not open the input; look again for the
  // reason a user can act on.
  struct stat st;
  if (path == "-") {
    if (::fstat(0, &st) != 0) return std::string("standard input: ") + std::strerror(errno);
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "standard input is a device";
    return "cannot open standard input";
  }
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return "cannot open";
}

namespace {

std::string_view header(Mode table, bool window_table) {
  switch (table) {
    case Mode::files: return kFilesHeader;
    case Mode::records: return kRecordsHeader;
    case Mode::histogram: return kHistogramHeader;
    case Mode::windows: return window_table ? kWindowTableHeader : "";  // bedGraph: no header
  }
  return "";
}

// Opens every file the run writes, none emptied before all are open, so that
// a run refused for one of them leaves the others as they were; two names of
// one file are refused too, as they would write over each other. Returns the
// descriptors in the order of `paths`, or nothing after saying why on `err`.
std::optional<std::vector<int>> open_files(const std::vector<std::string>& paths, Sink& err) {
  std::vector<int> fds;
  std::vector<bool> made;  // created by this run: removed again if it is refused
  std::vector<std::pair<dev_t, ino_t>> ids;
  auto refuse = [&](const std::string& path, const std::string& why) {
    err.write(message(path, why));
    for (size_t i = 0; i < fds.size(); ++i) {
      ::close(fds[i]);
      if (made[i]) ::unlink(paths[i].c_str());
    }
    return std::nullopt;
  };
  for (const std::string& path : paths) {
    struct stat st;
    const bool existed = ::stat(path.c_str(), &st) == 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return refuse(path, std::string("cannot write: ") + std::strerror(errno));
    fds.push_back(fd);
    made.push_back(!existed);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) continue;  // a device, a pipe
    for (size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == std::pair{st.st_dev, st.st_ino})
        return refuse(path,
                      "the same file as " + paths[i] + "; each output needs a file of its own");
    ids.emplace_back(st.st_dev, st.st_ino);
  }
  for (size_t i = 0; i < fds.size(); ++i) {
    struct stat st;
    if (::fstat(fds[i], &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fds[i], 0) != 0)
      return refuse(paths[i], std::string("cannot write: ") + std::strerror(errno));
  }
  return fds;
}

// Every file the run writes: the tables', the picture, the MultiQC files.
std::vector<std::string> written_files(const Options& o) {
  std::vector<std::string> paths;
  for (const TableOutput& t : o.tables) paths.push_back(t.path);
  paths.push_back(o.plot);
  for (const std::string& name : multiqc_files(o.multiqc)) paths.push_back(name);
  return paths;
}

// Every table's output, its header written, and the picture's descriptor
// (-1: none); no tables after saying why one could not be opened.
std::vector<std::unique_ptr<Table>> open_tables(const Options& o, Sink& err, int& plot_fd) {
  std::vector<std::string> paths;
  for (const TableOutput& t : o.tables)
    if (!t.path.empty() && t.path != "-") paths.push_back(t.path);
  if (!o.plot.empty()) paths.push_back(o.plot);
  const std::optional<std::vector<int>> fds = open_files(paths, err);
  if (!fds) return {};
  plot_fd = o.plot.empty() ? -1 : fds->back();
  std::vector<std::unique_ptr<Table>> tables;
  const size_t budget = (size_t(32) << 20) / std::max<size_t>(1, o.tables.size());
  size_t next = 0;
  for (const TableOutput& t : o.tables) {
    const bool to_file = !t.path.empty() && t.path != "-";
    const OutputKind kind = to_file ? output_kind(t.path) : OutputKind::text;
    int fd = to_file ? (*fds)[next++] : 1;
    // A bigWig is written at the end, when every record is known; the file
    // was opened only to find out now whether it can be.
    if (kind == OutputKind::bigwig) ::close(fd), fd = 1;
    const std::string name = fd == 1 ? "standard output" : t.path;
    tables.push_back(std::make_unique<Table>(t, fd, name, kind, tables.empty() ? &err : nullptr,
                                             o.files.size(), budget));
    tables.back()->sink.write(header(t.table, o.window_table));
  }
  return tables;
}

}  // namespace

int run(const Options& o) {
  Sink err(2, "standard error", false);
  // The inputs: the files, and the reference of CRAM input.
  std::vector<std::string> inputs = o.files;
  if (!o.reference.empty()) inputs.push_back(o.reference);
  if (const std::string refused = output_is_input(written_files(o), inputs, true);
      !refused.empty()) {
    err.write(refused);
    return err.flush(), 2;
  }
  int plot_fd = -1;
  std::vector<std::unique_ptr<Table>> tables = open_tables(o, err, plot_fd);
  if (tables.empty()) return err.flush(), 1;
  Sink plot(plot_fd, o.plot, true);

  const size_t files = o.files.size();
  const int processors = fastx::processors_available();
  // -j past the processors is taken as the processors: more threads would
  // only take memory and time slices.
  const int allowed = o.threads > 0 ? std::min(o.threads, processors) : processors;
  const int workers = int(std::min<size_t>(size_t(allowed), files));
  std::vector<std::vector<PlotSeries>> series(wants_distribution(o) ? files : 0);
  const Table* bigwig = nullptr;
  for (const auto& t : tables)
    if (t->kind == OutputKind::bigwig) bigwig = t.get();
  std::vector<FileTrack> tracks(bigwig ? files : 0);
  std::array<OrderedOutput*, 4> outputs{};
  for (const auto& t : tables) outputs[size_t(t->table)] = &t->output;
  // No line where rows come to the same terminal.
  bool rows_to_terminal = false;
  for (const auto& t : tables)
    rows_to_terminal = rows_to_terminal || (t->path.empty() || t->path == "-");
  rows_to_terminal = rows_to_terminal && ::isatty(1) == 1;
  RunProgress progress(o.files, ::isatty(2) == 1 && !rows_to_terminal);
  err.set_writer([&progress](const char* data, size_t size) { return progress.write(data, size); });
  // A file read alone gets the processors; files read together share them.
  const int scan_threads = std::max(1, processors / std::max(1, workers));
  Job job{o, outputs, tables[0]->output, series, tracks, scan_threads, progress};
  job.member_readers = std::max(1, allowed / std::max(1, workers));
  std::atomic<size_t> next{0};
  auto work = [&] {
    try {
      for (size_t i; !job.output_failed() && (i = next.fetch_add(1)) < files;)
        read_file_or_fail(job, i);
    } catch (const std::bad_alloc&) {
      // The ordered output itself could not go on: what it wrote stands, and
      // the run ends here with the message and status 1.
      say_out_of_memory();
      std::_Exit(1);
    }
  };
  std::vector<std::thread> threads;
  try {
    for (int t = 1; t < workers; ++t) threads.emplace_back(work);
  } catch (const std::exception&) {  // fewer threads than asked for: the files are shared out
  }
  work();
  for (std::thread& t : threads) t.join();
  progress.stop();

  int status = job.any_failed.load() ? 1 : 0;
  if (bigwig && job.output_failed()) ::unlink(bigwig->path.c_str());  // never written
  if (bigwig && !job.output_failed()) {
    err.flush();  // the files' messages come first
    const std::string why = write_bigwig(bigwig->path, tracks);
    tracks.clear();
    if (!why.empty()) {
      err.write(message(bigwig->path, why));
      status = 1;
    }
  }
  for (const auto& t : tables) {
    if (!t->sink.close()) {
      err.write(
          message(t->sink.name(), std::string("cannot write: ") + std::strerror(t->sink.error())));
      status = 1;
    }
  }
  std::vector<PlotSeries> drawn;  // every file read, archives' members in their place
  for (std::vector<PlotSeries>& input : series)
    for (PlotSeries& s : input) drawn.push_back(std::move(s));
  series.clear();
  const PlotOf of = o.draws_windows() ? PlotOf::windows : PlotOf::records;
  if (!o.multiqc.empty() && !write_multiqc(o.multiqc, drawn, of, err)) status = 1;
  if (plot_fd >= 0) {
    plot.write(render_svg(drawn, of));
    if (!plot.close()) {
      err.write(message(o.plot, std::string("cannot write: ") + std::strerror(plot.error())));
      status = 1;
    }
  }
  err.flush();
  return status;
}

namespace {

// Prints a parse's exit (help, version, usage error) and gives its status.
int end_with(const Exit& exit) {
  Sink out(1, "standard output", false), err(2, "standard error", false);
  out.write(exit.out);
  err.write(exit.err);
  err.flush();
  if (!out.flush()) return 1;
  return exit.status;
}

// A command of its own (merge, plot): parse, then run.
template <typename Parse, typename Run>
int command(const std::vector<std::string>& args, Parse parse, Run run_command) {
  auto parsed = parse(std::vector<std::string>(args.begin() + 1, args.end()));
  if (const Exit* exit = std::get_if<Exit>(&parsed)) return end_with(*exit);
  try {
    return run_command(std::get<0>(parsed));
  } catch (const std::bad_alloc&) {
    say_out_of_memory();
    return 1;
  }
}

// Whether standard input is what a run with no FILE reads: a pipe or FIFO, a
// socket or a regular file; not a terminal, /dev/null or another device.
bool input_readable() {
  struct stat st;
  return ::fstat(0, &st) == 0 &&
         (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISREG(st.st_mode));
}

}  // namespace

int gcstat_main(int argc, char** argv) {
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  // A file named merge or plot is given as ./merge.
  if (!args.empty() && args[0] == "merge") return command(args, parse_merge_options, merge);
  if (!args.empty() && args[0] == "plot") return command(args, parse_plot_options, plot);
  auto parsed = parse_options(args, input_readable());
  if (const Exit* exit = std::get_if<Exit>(&parsed)) return end_with(*exit);
  try {
    return run(std::get<Options>(parsed));
  } catch (const std::bad_alloc&) {  // before or after the files were read
    say_out_of_memory();
    return 1;
  }
}

}  // namespace gcstat
