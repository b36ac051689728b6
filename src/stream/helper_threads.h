// Threads kept between runs for the streaming pipeline's helpers (the reading
// thread, the BGZF inflaters). Starting a thread costs more than a whole run
// over a small input, and a process may run the pipeline many times (a
// program over many files, a fuzz target): a finished helper waits for the
// next job instead of ending.
#pragma once

#include <functional>

namespace fastx {

class HelperThreads {
 public:
  class Helper;

  // Runs `job` on a kept thread, or on a new one. Null when no thread can be
  // had (the caller then does the work alone); `job` does not run then.
  static Helper* start(std::function<void()> job);
  // Returns once the helper's job has run; the helper is kept for another.
  static void wait(Helper* helper);

  // Test hook: while set, start() gives null, as when threads cannot be made.
  static void refuse_for_tests(bool refuse);
};

}  // namespace fastx
