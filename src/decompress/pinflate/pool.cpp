// The thread pool the parallel inflate's workers run on (its own, or one
// shared by the whole process), and the test hook's failures on demand.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "decompress/parallel_inflate.h"
#include "decompress/pinflate/chunks.h"

namespace fastx::pinflate {

// ---- failures on demand (tests) ----

namespace {
FaultHook& fault_hook() {
  static auto* hook = new FaultHook;
  return *hook;
}
thread_local bool in_pool = false;
}  // namespace

bool fault(FaultSite site) {
  const FaultHook& hook = fault_hook();
  return hook && hook(site);
}
void may_fail_alloc(FaultSite site) {
  if (fault(site)) throw std::bad_alloc();
}

void set_fault_hook(FaultHook hook) { fault_hook() = std::move(hook); }

// ---- thread pool ----

struct ThreadPool::Impl {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  bool stop = false;
  std::vector<std::thread> threads;

  void loop() {
    in_pool = true;
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return stop || !tasks.empty(); });
        if (tasks.empty()) return;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      task();
    }
  }
};

ThreadPool::ThreadPool(unsigned threads) : impl_(new Impl) {
  try {
    impl_->threads.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
      if (fault(FaultSite::thread)) break;
      impl_->threads.emplace_back([impl = impl_.get()] { impl->loop(); });
    }
  } catch (const std::system_error&) {  // no thread to be had (EAGAIN): the ones made work
  } catch (const std::bad_alloc&) {
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stop = true;
  }
  impl_->cv.notify_all();
  for (std::thread& t : impl_->threads) t.join();
}

void ThreadPool::submit(std::function<void()> task, bool first) {
  may_fail_alloc(FaultSite::task);
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (first)
      impl_->tasks.push_front(std::move(task));
    else
      impl_->tasks.push_back(std::move(task));
  }
  impl_->cv.notify_one();
}

unsigned ThreadPool::size() const { return unsigned(impl_->threads.size()); }

bool ThreadPool::on_worker() { return in_pool; }

std::shared_ptr<ThreadPool> ThreadPool::shared(unsigned threads) {
  static std::mutex mu;
  // Never destroyed: at exit its threads wait for tasks and are not joined,
  // so that nothing still running then outlives what it uses.
  static auto* pools = new std::map<unsigned, std::shared_ptr<ThreadPool>>;
  std::lock_guard<std::mutex> lock(mu);
  const auto it = pools->find(threads);
  if (it != pools->end()) return it->second;
  auto pool = std::make_shared<ThreadPool>(threads);
  if (pool->size() == threads) pools->emplace(threads, pool);
  return pool;
}

}  // namespace fastx::pinflate
