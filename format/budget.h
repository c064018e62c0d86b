// The memory one conversion may hold at once. Every large buffer of a frame is charged
// to it before it is allocated, so that a file claiming huge frames, or many frames in
// flight, can never take more than the caller allowed.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>

namespace vizezu {

// Memory a conversion takes beside its frames' buffers: the program, the file buffers,
// the threads. It is kept out of what the frames may charge.
inline constexpr uint64_t MEMORY_OVERHEAD = uint64_t{8} << 20;

class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t limit)
      : limit_(limit > MEMORY_OVERHEAD ? limit - MEMORY_OVERHEAD : 0) {}

  // Takes bytes from the budget when that many are left; thread-safe.
  bool try_reserve(uint64_t bytes) {
    uint64_t used = used_.load(std::memory_order_relaxed);
    do {
      if (bytes > limit_ - used) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
  }

  void release(uint64_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

  // What the frames may charge in all, and what they hold now.
  uint64_t limit() const { return limit_; }
  uint64_t used() const { return used_.load(std::memory_order_relaxed); }

 private:
  const uint64_t limit_;
  std::atomic<uint64_t> used_{0};
};

// Thrown by a frame's work when the budget cannot give it more while other frames hold
// part of it: the frame is then coded again with the budget to itself.
struct FrameOverBudget : std::exception {
  const char* what() const noexcept override { return "frame over the memory budget"; }
};

// What every frame slot carries: the bytes of the budget its buffers are charged with.
// A slot's buffers keep their size from frame to frame, and so does its charge.
struct ChargedSlot {
  uint64_t charged = 0;
};

// Raises a slot's charge to bytes from a worker thread, or throws FrameOverBudget.
inline void charge_for_work(ChargedSlot& slot, MemoryBudget& budget, uint64_t bytes) {
  if (bytes <= slot.charged) return;
  if (!budget.try_reserve(bytes - slot.charged)) throw FrameOverBudget();
  slot.charged = bytes;
}

}  // namespace vizezu
