// Window values as tracks for genome browsers: the stretch of bases each
// window stands for when windows overlap, and a bigWig file written from the
// stretches of all files at the end of the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gcstat {

struct Stretch {
  int64_t start = 0, end = 0;
  bool operator==(const Stretch&) const = default;
};

// The part of a record that the window [start, end) shows its value on. A
// browser track must not overlap, so when step < window the window at k * step
// stands for the step-wide stretch at its centre, [k*step + d, (k+1)*step + d)
// with d = (window - step) / 2 rounded down, the first stretch of a record
// starting at 0 and the last ending at the record's end; a window whose
// stretch would start at or past the record's end has none (nullopt). With
// step >= window the stretch is the window itself. `end` is the window's end
// as scanned, min(start + window, record length): a window cut short ends at
// the record's end, and a whole one reaches at least to its stretch's end, so
// the record's length is not needed.
std::optional<Stretch> window_stretch(int64_t start, int64_t end, int64_t window, int64_t step);

// The records and stretches of one input file, in file order, for a bigWig.
// A record's stretches wait until its length is known (the scan gives a
// record's windows before the record), so a record cut off by a read failure
// leaves none behind.
struct FileTrack {
  void add(int64_t start, int64_t end, float value);
  void record(std::string_view name, int64_t length);

  struct Record {
    std::string name;
    int64_t length;
    size_t first, count;  // its stretches in starts, ends, values
  };
  std::vector<Record> records;
  std::vector<uint32_t> starts, ends;
  std::vector<float> values;
  size_t committed = 0;  // stretches that belong to a record already
};

// Writes the tracks of all files, in order, as one bigWig at `path`. Returns
// an empty string, or the reason nothing was written (the file is removed
// then): a record name met twice, a record too long for the format, or the
// system's reason the file could not be written.
std::string write_bigwig(const std::string& path, const std::vector<FileTrack>& files);

}  // namespace gcstat
