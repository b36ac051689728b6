// An archive's members read as files, several at once, their tables kept in
// member order; members without sequence text left out, the archive's failure told once.
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive/members.h"
#include "gcstat/messages.h"
#include "gcstat/run/job.h"
#include "gcstat/writers/sink.h"

namespace gcstat {
namespace {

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

}  // namespace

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
      return scan_member(job.options, st.name, member_fd, size, scan, st.alignments, st.failure,
                         st.read_failed);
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

}  // namespace gcstat
