// vandu_gcstat's run: inputs opened and told what they are, read on -j threads
// a file each at a time, the outputs closed; the program's entry and commands.
#include "gcstat/run/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "alignments/alignments.h"
#include "archive/detect.h"
#include "gcstat/commands/merge.h"
#include "gcstat/commands/plot.h"
#include "gcstat/distribution.h"
#include "gcstat/inputs/input_kind.h"
#include "gcstat/inputs/replayed_input.h"
#include "gcstat/messages.h"
#include "gcstat/run/job.h"
#include "gcstat/run/ordered_output.h"
#include "gcstat/run/outputs.h"
#include "gcstat/run/progress.h"
#include "gcstat/writers/multiqc.h"
#include "gcstat/writers/plot.h"
#include "gcstat/writers/sink.h"
#include "gcstat/writers/tracks.h"
#include "input/open.h"

namespace gcstat {
namespace {

// An input opened to be read: what it was told to be, and where its bytes
// come from.
struct OpenInput {
  Told told;                          // fd -1: it could not be opened
  vandu::input::Input opened;         // closed at the end
  std::optional<ReplayedInput> once;  // an input read once, its first bytes held
  ~OpenInput() {
    once.reset();  // its thread reads `opened` until then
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
  in.opened = vandu::input::open_input(path.c_str());
  const vandu::input::Input& opened = in.opened;
  if (!opened.is_open()) return;
  if (opened.rereadable()) {
    in.told = Told{kind_of_file_bytes(opened.fd(), opened.size()), opened.fd(), opened.size()};
    return;
  }
  in.once.emplace(opened.fd(), kind_sizes().held);
  in.told.kind = kind_of_replayed(*in.once);
  in.told.fd = in.once->fd();
}

}  // namespace

fastx::GcFile scan_member(const Options& o, const std::string& name, int fd, int64_t size,
                          const fastx::GcScanOptions& scan, AlignmentFormat& alignments,
                          std::string& failure, bool& read_failed) {
  if (size >= 0) {
    Told told{kind_of_file_bytes(fd, size, false), fd, size};
    alignments = told.kind.alignments;
    return scan_told(o, name, told, scan, failure);
  }
  ReplayedInput once(fd, kind_sizes().head);  // alignments are told by it
  const InputKind kind = kind_of_replayed(once, false);
  alignments = kind.alignments;
  const Told told{kind, once.fd(), -1};
  if (told.fd < 0) {
    read_failed = true;
    return fastx::GcFile{};
  }
  const fastx::GcFile file = scan_told(o, name, told, scan, failure);
  read_failed = once.finish();
  return file;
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
    if (told.fd < 0) {  // not opened, or the bytes it held could not be given again
      fastx::GcFile refused;
      if (!in.once) refused.status = fastx::GcFile::Status::cannot_open;
      return refused;
    }
    return scan_told(job.options, path, told, scan, failure);
  });
  failure = read_failure(path, file, failure, in.read_failed());
  if (failure.empty() && alignments == AlignmentFormat::none && not_sequence(file))
    failure = "not FASTA or FASTQ";
  conclude_unit(job, unit, file, told_format(alignments, file), failure);
}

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
  if (!close_tables(tables, err)) status = 1;
  std::vector<PlotSeries> drawn;  // every file read, archives' members in their place
  for (std::vector<PlotSeries>& input : series)
    for (PlotSeries& s : input) drawn.push_back(std::move(s));
  series.clear();
  const PlotOf of = o.draws_windows() ? PlotOf::windows : PlotOf::records;
  if (!o.multiqc.empty() && !write_multiqc(o.multiqc, drawn, of, err)) status = 1;
  if (plot_fd >= 0) {
    plot.write(render_svg(drawn, of));
    if (!plot.close()) {
      err.write(message(o.plot, cannot_write(plot.error())));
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
