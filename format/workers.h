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
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "format/budget.h"
#include "vizezu/vizezu.hpp"

namespace vizezu {

class WorkerPool final : public ThreadPool {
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

// Drives one file's frames: read(slot, charge) on the calling thread, in order, returns
// false at the end of the input; work(slot) runs on a worker; finish(slot) runs on the
// calling thread in frame order. An exception ends the run where the one-thread run
// would end it: one from read or work is raised only after every earlier frame has been
// finished, and no later frame is finished.
//
// Memory: Slot derives from ChargedSlot and has drop_work() (frees the buffers work
// fills and returns the charge its input still needs) and drop_all(). read calls
// charge(slot, bytes) before its slot's buffers grow to bytes in all: while the budget is
// short, idle slots are emptied and earlier frames finished, down to one frame at a
// time, and std::bad_alloc is thrown when the frame cannot have the bytes even alone.
// work charges what it needs beyond that with charge_for_work; when that throws
// FrameOverBudget, the frame is coded again once it is the oldest, with the later
// frames' work dropped (they are coded again after it): it then has the budget less the
// inputs of the frames read after it, and std::bad_alloc is thrown if that is too little.
template <class Slot, class Read, class Work, class Finish>
void run_frames(unsigned threads, ThreadPool* shared, MemoryBudget& budget, Read read, Work work,
                Finish finish) {
  const std::size_t depth = threads <= 1 ? 1 : 2 * std::size_t{threads};
  std::vector<Slot> slots(depth);
  std::vector<std::future<void>> pending(depth);
  std::vector<char> redo(depth, 0);
  // Workers of the caller's pool, or of one of this run's own, stopped before the slots
  // it works on are destroyed. A pool that outlives the run is not stopped: whatever
  // ends the run waits for the jobs it gave it first.
  std::optional<WorkerPool> own;
  auto* given = threads > 1 ? dynamic_cast<WorkerPool*>(shared) : nullptr;
  WorkerPool& pool = given != nullptr ? *given : own.emplace(threads);
  struct WaitForJobs {
    std::vector<std::future<void>>& pending;
    bool shared;
    ~WaitForJobs() {
      if (!shared) return;
      for (std::future<void>& f : pending) {
        if (f.valid()) f.wait();
      }
    }
  } wait_for_jobs{pending, !own.has_value()};
  std::size_t head = 0;
  std::size_t count = 0;  // frames in flight, from head on
  bool head_failed = false;
  Slot* reading = nullptr;  // the slot read is filling, not yet in flight

  auto at = [&](std::size_t i) { return (head + i) % depth; };
  auto in_flight = [&](std::size_t index) { return (index + depth - head) % depth < count; };
  auto submit = [&](std::size_t index) {
    Slot& slot = slots[index];
    pending[index] = pool.submit([&work, &slot] { work(slot); });
  };
  auto drop_work = [&](Slot& slot) {
    const uint64_t keep = slot.drop_work();
    if (keep < slot.charged) {
      budget.release(slot.charged - keep);
      slot.charged = keep;
    }
  };
  auto drop_all = [&](Slot& slot) {
    slot.drop_all();
    budget.release(slot.charged);
    slot.charged = 0;
  };
  // Empties the slots that hold no frame; whether any held memory.
  auto drop_idle = [&] {
    bool dropped = false;
    for (std::size_t index = 0; index < depth; ++index) {
      if (&slots[index] != reading && !in_flight(index) && slots[index].charged > 0) {
        drop_all(slots[index]);
        dropped = true;
      }
    }
    return dropped;
  };

  // Waits for the oldest frame in flight and finishes it. Anything it throws ends the
  // run at once: every earlier frame is finished.
  auto finish_head = [&] {
    head_failed = true;
    Slot& slot = slots[head];
    try {
      pending[head].get();
    } catch (const FrameOverBudget&) {
      for (std::size_t i = 1; i < count; ++i) {
        const std::size_t index = at(i);
        try {
          pending[index].get();
        } catch (...) {  // done again later, where it fails again
        }
        drop_work(slots[index]);
        redo[index] = 1;
      }
      drop_work(slot);
      drop_idle();
      // A slot being read still holds the work of the frame it held before: only its
      // input may stay, as for the frames in flight.
      if (reading != nullptr) drop_work(*reading);
      try {
        work(slot);
      } catch (const FrameOverBudget&) {
        throw std::bad_alloc();
      }
    }
    finish(slot);
    head = (head + 1) % depth;
    --count;
    for (std::size_t i = 0; i < count; ++i) {
      if (redo[at(i)]) {
        redo[at(i)] = 0;
        submit(at(i));
      }
    }
    head_failed = false;
  };

  auto charge = [&](Slot& slot, uint64_t bytes) {
    while (bytes > slot.charged && !budget.try_reserve(bytes - slot.charged)) {
      if (drop_idle()) continue;
      if (count == 0) throw std::bad_alloc();
      const std::size_t index = head;
      finish_head();
      drop_all(slots[index]);
    }
    if (bytes > slot.charged) slot.charged = bytes;
  };

  std::exception_ptr read_error;
  bool more = true;
  for (;;) {
    while (more && count < depth) {
      const std::size_t index = at(count);
      reading = &slots[index];
      try {
        more = read(slots[index], charge);
        reading = nullptr;
      } catch (...) {
        reading = nullptr;
        if (head_failed) throw;  // an earlier frame failed while room was made
        read_error = std::current_exception();
        more = false;
      }
      if (!more) break;
      submit(index);
      ++count;
    }
    if (count == 0) break;
    finish_head();
  }
  if (read_error) std::rethrow_exception(read_error);
}

}  // namespace vizezu
