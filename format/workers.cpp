#include "format/workers.h"

#include <system_error>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

namespace vizezu {

namespace {

// With as many workers as processors the process may use, the processor for each: left
// to itself, the system may start every worker on the processor of the thread that woke
// it (virtual machines whose idle processors look busy to it do so for milliseconds on
// end), and all processors but one then idle while frames wait. Otherwise nothing.
std::vector<int> worker_processors(unsigned workers) {
  std::vector<int> cpus;
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0 ||
      static_cast<unsigned>(CPU_COUNT(&set)) != workers) {
    return cpus;
  }
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
#else
  (void)workers;
#endif
  return cpus;
}

// Keeps the calling thread on that processor (none: -1); best effort.
void keep_on(int cpu) {
#ifdef __linux__
  if (cpu < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  (void)pthread_setaffinity_np(pthread_self(), sizeof one, &one);
#else
  (void)cpu;
#endif
}

}  // namespace

WorkerPool::WorkerPool(unsigned threads) {
  if (threads < 2) return;
  threads_.reserve(threads);
  const std::vector<int> cpus = worker_processors(threads);
  for (unsigned i = 0; i < threads; ++i) {
    // A thread the system cannot start (no memory for its stack, a process limit) is
    // no failure: fewer workers code the frames, or none, and then the caller does.
    try {
      threads_.emplace_back([this, cpu = i < cpus.size() ? cpus[i] : -1] {
        keep_on(cpu);
        for (;;) {
          std::packaged_task<void()> job;
          {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
          }
          job();
        }
      });
    } catch (const std::system_error&) {
      break;
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;  // jobs still queued are dropped: nobody waits for them any more
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

std::future<void> WorkerPool::submit(std::function<void()> job) {
  std::packaged_task<void()> task(std::move(job));
  std::future<void> result = task.get_future();
  if (threads_.empty()) {
    task();
    return result;
  }
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return result;
}

std::shared_ptr<ThreadPool> make_thread_pool(unsigned threads) {
  return std::make_shared<WorkerPool>(threads);
}

}  // namespace vizezu
