#include "format/workers.h"

#include <system_error>

namespace vizezu {

WorkerPool::WorkerPool(unsigned threads) {
  if (threads < 2) return;
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    // A thread the system cannot start (no memory for its stack, a process limit) is
    // no failure: fewer workers code the frames, or none, and then the caller does.
    try {
      threads_.emplace_back([this] {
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

}  // namespace vizezu
