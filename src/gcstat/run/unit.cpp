// One file's unit of work: the file scanned, its record and window rows written
// as they come, then its files-table row, histogram and warning, or its failure.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "gcstat/messages.h"
#include "gcstat/run/job.h"
#include "gcstat/writers/format.h"
#include "gcstat/writers/record_rows.h"
#include "gcstat/writers/sink.h"

namespace gcstat {
namespace {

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

// Why a file that was read failed.
std::string file_failure(const std::string& path, const fastx::GcFile& file) {
  if (file.status == fastx::GcFile::Status::malformed) return file.fault;
  return failure_reason(path, file.status, file.compression);
}

}  // namespace

bool not_sequence(const fastx::GcFile& file) {
  return file.status == fastx::GcFile::Status::ok && !file.empty && file.records == 0 &&
         !file.marker_first;
}

fastx::GcFile scan_told(const Options& o, const std::string& name, const Told& told,
                        const fastx::GcScanOptions& scan, std::string& failure) {
  if (told.kind.alignments == AlignmentFormat::none)
    return fastx::scan_gc_fd(told.fd, told.size, scan);
  return scan_alignments_fd(told.fd, told.size, name, told.kind.alignments, scan, o.reference,
                            failure);
}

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

}  // namespace gcstat
