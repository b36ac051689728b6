// Window stretches for genome browsers and the bigWig file written from
// every file's stretches at the end of a run, then read back to check it.
#include "gcstat/writers/tracks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_set>

extern "C" {
#include <bigWig.h>
}

#include "gcstat/messages.h"

namespace gcstat {

std::optional<Stretch> window_stretch(int64_t start, int64_t end, int64_t window, int64_t step) {
  if (step >= window) return Stretch{start, end};
  const int64_t d = (window - step) / 2;
  const int64_t from = start == 0 ? 0 : start + d;
  const int64_t to = std::min(start + step + d, end);
  if (from >= to) return std::nullopt;
  return Stretch{from, to};
}

namespace {
constexpr int64_t kMaxLength = std::numeric_limits<uint32_t>::max();
}  // namespace

void FileTrack::add(int64_t start, int64_t end, float value) {
  // A record past the format's reach is refused when written; its
  // positions are only kept in range here.
  starts.push_back(uint32_t(std::min(start, kMaxLength)));
  ends.push_back(uint32_t(std::min(end, kMaxLength)));
  values.push_back(value);
}

void FileTrack::record(std::string_view name, int64_t length) {
  records.push_back(Record{std::string(name), length, committed, starts.size() - committed});
  committed = starts.size();
}

namespace {

// Closes the file on every way out.
struct BigWigFile {
  bigWigFile_t* fp = nullptr;
  ~BigWigFile() {
    if (fp) bwClose(fp);
  }
};

std::string write_or_why(const std::string& path, const std::vector<FileTrack>& files) {
  // Every name once, and every length within the format's 32 bits.
  std::vector<const char*> names;
  std::vector<uint32_t> lengths;
  std::unordered_set<std::string_view> seen;
  for (const FileTrack& f : files)
    for (const FileTrack::Record& r : f.records) {
      if (!seen.insert(r.name).second)
        return "record name '" + r.name + "' occurs twice; a bigWig holds each name once";
      if (r.length > kMaxLength)
        return "record '" + r.name + "' is longer than a bigWig holds (" +
               std::to_string(kMaxLength) + " bases)";
      if (r.length == 0) continue;  // no bases, no place in the track
      names.push_back(r.name.c_str());
      lengths.push_back(uint32_t(r.length));
    }
  if (names.empty()) return "no record has bases; a bigWig needs one";

  static const bool initialised = bwInit(size_t(1) << 17) == 0;
  if (!initialised) return cannot_write("the bigWig library did not start");
  errno = 0;
  BigWigFile out;
  out.fp = bwOpen(path.c_str(), nullptr, "w");
  if (!out.fp) return cannot_write(errno ? errno : EIO);
  if (bwCreateHdr(out.fp, 10) != 0) return cannot_write("out of memory");
  out.fp->cl = bwCreateChromList(names.data(), lengths.data(), int64_t(names.size()));
  if (!out.fp->cl) return cannot_write("out of memory");
  if (bwWriteHdr(out.fp) != 0) return cannot_write(EIO);
  for (const FileTrack& f : files)
    for (const FileTrack::Record& r : f.records) {
      if (r.count == 0) continue;
      const std::vector<const char*> chrom(r.count, r.name.c_str());
      if (bwAddIntervals(out.fp, chrom.data(), f.starts.data() + r.first, f.ends.data() + r.first,
                         f.values.data() + r.first, uint32_t(r.count)) != 0)
        return cannot_write(errno ? errno : EIO);
    }
  // bwClose writes the index and the zoom levels but reports no failure:
  // the file is read back to see that it holds a whole header and index.
  bwClose(out.fp);
  out.fp = nullptr;
  BigWigFile back;
  back.fp = bwOpen(path.c_str(), nullptr, "r");
  if (!back.fp || !back.fp->cl || back.fp->cl->nKeys != int64_t(names.size()))
    return cannot_write(EIO);
  return "";
}

}  // namespace

std::string write_bigwig(const std::string& path, const std::vector<FileTrack>& files) {
  // libBigWig prints its own complaints on standard error; ours is the one
  // line the caller prints. Nothing else writes while the track is written.
  const int saved = ::fcntl(2, F_DUPFD_CLOEXEC, 0);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0) ::dup2(null, 2);
  if (null >= 0) ::close(null);
  std::string why;
  try {
    why = write_or_why(path, files);
  } catch (const std::bad_alloc&) {
    why = "out of memory";
  }
  if (saved >= 0) ::dup2(saved, 2), ::close(saved);
  struct stat st;
  // Only a file of our own making is removed (never /dev/full or the like).
  if (!why.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
  return why;
}

}  // namespace gcstat
