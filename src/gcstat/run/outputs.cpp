// Opening and closing a run's outputs: two names of one file refused, none
// emptied before all are open, and why one could not be written.
#include "gcstat/run/outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "gcstat/messages.h"
#include "gcstat/writers/format.h"
#include "gcstat/writers/multiqc.h"

namespace gcstat {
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
    if (fd < 0) return refuse(path, cannot_write(errno));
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
      return refuse(paths[i], cannot_write(errno));
  }
  return fds;
}

}  // namespace

// Every file the run writes: the tables', the picture, the MultiQC files.
std::vector<std::string> written_files(const Options& o) {
  std::vector<std::string> paths;
  for (const TableOutput& t : o.tables) paths.push_back(t.path);
  paths.push_back(o.plot);
  for (const std::string& name : multiqc_files(o.multiqc)) paths.push_back(name);
  return paths;
}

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

bool close_tables(const std::vector<std::unique_ptr<Table>>& tables, Sink& err) {
  bool closed = true;
  for (const auto& t : tables) {
    if (!t->sink.close()) {
      err.write(message(t->sink.name(), cannot_write(t->sink.error())));
      closed = false;
    }
  }
  return closed;
}

}  // namespace gcstat
