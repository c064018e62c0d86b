// Frames are independent, so the converters code them on worker threads while the
// calling thread reads the input, writes the output and prints, strictly in frame
// order: the output and the console bytes do not depend on the number of threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace vizezu {

class WorkerPool {
 public:
  // With fewer than two threads, no thread is started and every job runs on the
  // caller's thread as it is submitted.
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The future holds the job's exception, if it threw one.
  std::future<void> submit(std::function<void()> job);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Drives one file's frames: read(slot) on the calling thread, in order, returns false
// at the end of the input; work(slot) runs on a worker; finish(slot) runs on the
// calling thread in frame order. An exception ends the run where the one-thread run
// would end it: one from read or work is raised only after every earlier frame has been
// finished, and no later frame is finished.
template <class Slot, class Read, class Work, class Finish>
void run_frames(unsigned threads, Read read, Work work, Finish finish) {
  const std::size_t depth = threads <= 1 ? 1 : 2 * std::size_t{threads};
  std::vector<Slot> slots(depth);
  std::vector<std::future<void>> pending(depth);
  WorkerPool pool(threads);  // stopped before the slots it works on are destroyed
  std::size_t head = 0;
  std::size_t count = 0;
  std::exception_ptr read_error;
  bool more = true;
  for (;;) {
    while (more && count < depth) {
      const std::size_t index = (head + count) % depth;
      Slot& slot = slots[index];
      try {
        more = read(slot);
      } catch (...) {
        read_error = std::current_exception();
        more = false;
      }
      if (!more) break;
      pending[index] = pool.submit([&work, &slot] { work(slot); });
      ++count;
    }
    if (count == 0) break;
    pending[head].get();
    finish(slots[head]);
    head = (head + 1) % depth;
    --count;
  }
  if (read_error) std::rethrow_exception(read_error);
}

// Threads the converters use when nobody says otherwise: one per processor this
// process may run on.
unsigned default_thread_count();

}  // namespace vizezu
