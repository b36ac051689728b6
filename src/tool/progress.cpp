// The progress line of vandu_gccount on a terminal: bytes read and the rate,
// redrawn at most five times a second once the run has lasted a second.
#include "tool/progress.h"

#include <unistd.h>

#include <cstdio>

namespace vandu::tool {

Progress::Progress(int64_t total)
    : enabled_(::isatty(2) == 1), total_(total), start_(Clock::now()), last_(start_) {}

void Progress::update(int64_t done) {
  if (!enabled_) return;
  const auto now = Clock::now();
  // The one-second wait also keeps the elapsed time, the divisor of the rate below, from being
  // near zero.
  if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200))
    return;
  last_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double mib = double(done) / (1 << 20);
  if (total_ >= 0)
    std::fprintf(stderr, "\r\033[K%.0f of %.0f MiB read, %.0f MiB/s", mib,
                 double(total_) / (1 << 20), mib / seconds);
  else
    std::fprintf(stderr, "\r\033[K%.0f MiB read, %.0f MiB/s", mib, mib / seconds);
  std::fflush(stderr);
  shown_ = true;
}

void Progress::clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace vandu::tool
