// How much memory the process may still take, from every limit that applies:
// available memory, the cgroup's memory.max, RLIMIT_AS and RLIMIT_DATA.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tool/gc_run.h"

namespace vandu::tool {
namespace {

// The first number in the file at `path`, or -1 ("max" and missing files too).
int64_t read_number(const std::string& path) {
  std::ifstream in(path);
  long long value = -1;
  if (!(in >> value)) return -1;
  return value;
}

int64_t available_memory() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  long long kib = 0;
  std::string unit;
  while (in >> key >> kib >> unit)
    if (key == "MemAvailable:") return int64_t(kib) * 1024;
  return INT64_MAX;
}

// memory.max less memory.current of the process's cgroup (cgroup v2).
int64_t cgroup_room() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("0::", 0) != 0) continue;
    const std::string dir = "/sys/fs/cgroup" + line.substr(3);
    const int64_t max = read_number(dir + "/memory.max");
    if (max < 0) return INT64_MAX;
    const int64_t current = std::max<int64_t>(read_number(dir + "/memory.current"), 0);
    return std::max<int64_t>(max - current, 0);
  }
  return INT64_MAX;
}

// A resource limit less what the process has mapped already.
int64_t limit_room(int resource) {
  struct rlimit r {};
  if (::getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return INT64_MAX;
  long long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  const int64_t used = int64_t(pages) * ::sysconf(_SC_PAGESIZE);
  const int64_t limit = r.rlim_cur > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(r.rlim_cur);
  return std::max<int64_t>(limit - used, 0);
}

}  // namespace

int64_t memory_budget() {
  return std::min(
      {available_memory(), cgroup_room(), limit_room(RLIMIT_AS), limit_room(RLIMIT_DATA)});
}

}  // namespace vandu::tool
