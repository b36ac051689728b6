// The kept helper threads: each waits for a job, runs it, and waits again.
#include "stream/helper_threads.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace fastx {

class HelperThreads::Helper {
 public:
  void give(std::function<void()> job) {
    {
      std::lock_guard lock(m_);
      job_ = std::move(job);
      busy_ = true;
    }
    cv_.notify_all();
  }
  void wait_done() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return !busy_; });
  }
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return bool(job_); });
        job = std::move(job_);
        job_ = nullptr;
      }
      job();  // jobs catch what they throw: nothing escapes a helper
      {
        std::lock_guard lock(m_);
        busy_ = false;
      }
      cv_.notify_all();
    }
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::function<void()> job_;
  bool busy_ = false;
};

namespace {

// Never destroyed: its threads wait until the process ends.
struct Kept {
  std::mutex m;
  std::vector<HelperThreads::Helper*> idle;
  std::atomic<bool> refuse{false};
};

Kept& kept() {
  static Kept* k = new Kept;
  return *k;
}

}  // namespace

HelperThreads::Helper* HelperThreads::start(std::function<void()> job) {
  Kept& k = kept();
  if (k.refuse.load()) return nullptr;
  Helper* h = nullptr;
  {
    std::lock_guard lock(k.m);
    if (!k.idle.empty()) {
      h = k.idle.back();
      k.idle.pop_back();
    }
  }
  if (!h) {
    h = new Helper;
    try {
      std::thread(&Helper::loop, h).detach();
    } catch (const std::system_error&) {  // no thread can be made (a pids limit, say)
      delete h;
      return nullptr;
    }
  }
  h->give(std::move(job));
  return h;
}

void HelperThreads::wait(Helper* h) {
  if (!h) return;
  h->wait_done();
  std::lock_guard lock(kept().m);
  kept().idle.push_back(h);
}

void HelperThreads::refuse_for_tests(bool refuse) { kept().refuse.store(refuse); }

}  // namespace fastx
