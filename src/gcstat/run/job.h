// What a run's parts share: the job its threads read inputs for, one file's
// unit of work, what a file was told to be, and each part's entry points.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "alignments/alignments.h"
#include "archive/detect.h"
#include "fast.h"
#include "gcstat/distribution.h"
#include "gcstat/inputs/input_kind.h"
#include "gcstat/options.h"
#include "gcstat/run/ordered_output.h"
#include "gcstat/run/progress.h"
#include "gcstat/writers/plot.h"
#include "gcstat/writers/tracks.h"

namespace gcstat {

inline bool wants_distribution(const Options& o) {
  return !o.plot.empty() || !o.multiqc.empty() || o.writes(Mode::histogram);
}

// The histogram table is counted apart from the series, which hold the
// windows' distribution.
inline bool records_apart(const Options& o) {
  return o.draws_windows() && o.writes(Mode::histogram);
}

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

// A file's bytes as its reader takes them: what they were told to be, and
// the descriptor they come from.
struct Told {
  InputKind kind;
  int fd = -1;
  // The file's first `size` bytes, read from offset 0 (a regular file, a
  // member in memory); -1: fd is read on to its end.
  int64_t size = -1;
};

// One file's unit of work (unit.cpp).

// Reads the file as what it was told to be: alignments through their reader,
// anything else as FASTA/FASTQ text. The reader's own failure of the
// alignments goes to `failure`.
fastx::GcFile scan_told(const Options& o, const std::string& name, const Told& told,
                        const fastx::GcScanOptions& scan, std::string& failure);
// Scans a unit, writing its record and window rows as they come.
fastx::GcFile count_unit(Job& job, const Unit& unit, const Scan& scan_with);
// The unit's row (files table, histogram) and warning, or its failure when
// `failure` is not empty.
void conclude_unit(Job& job, const Unit& unit, const fastx::GcFile& file, std::string_view format,
                   const std::string& failure);
// Why a file failed, if it did: its bytes could not be read, the reader of
// its alignments said why, or its scan did.
std::string read_failure(const std::string& name, const fastx::GcFile& file,
                         const std::string& reader_failure, bool read_failed);
// Text with no record that does not begin as sequence text does is some
// other kind of file.
bool not_sequence(const fastx::GcFile& file);
std::string_view told_format(AlignmentFormat alignments, const fastx::GcFile& file);
// A new series of input `index` when the run draws or counts a histogram;
// null otherwise.
PlotSeries* new_series(Job& job, size_t index, const std::string& name);
// read_file, with running out of memory outside the scan (the rows, the
// record-row writer) made the file's failure, as it is inside the scan; then
// the file is finished in the ordered output, once.
void read_file_or_fail(Job& job, size_t index);

// Telling the inputs (run.cpp).

// Opens input `index`, tells what it is and reads it: an archive member by
// member, any other file as one unit.
void read_file(Job& job, size_t index);
// Tells a member of an archive (open on fd; `size` as MemberReader::read
// gives it) and scans it with `scan`. Its alignments' format, its reader's
// failure and whether its bytes could not be read go to the last three.
fastx::GcFile scan_member(const Options& o, const std::string& name, int fd, int64_t size,
                          const fastx::GcScanOptions& scan, AlignmentFormat& alignments,
                          std::string& failure, bool& read_failed);

// An archive's members (archive_members.cpp).

// Every regular member of the archive open on fd, as a file named
// ARCHIVE:MEMBER, in archive order; members that hold no sequence text are
// left out with one warning naming them. Members are read on the input's
// processors at the same time (one after the other for a bigWig, whose
// track takes the records in order).
void read_archive(Job& job, size_t index, int fd, archives::Kind kind);

}  // namespace gcstat
