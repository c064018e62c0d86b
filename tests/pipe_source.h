// A byte source for the tests that read as a pipe does.
#pragma once

#include <span>

#include "vizezu/vizezu.hpp"

namespace vizezu::testing {

// A source over bytes that cannot seek and does not know its size, like a pipe.
class PipeSource final : public ByteSource {
 public:
  explicit PipeSource(std::span<const uint8_t> bytes) : memory_(bytes) {}
  std::size_t read(void* bytes, std::size_t size) override { return memory_.read(bytes, size); }
  bool failed() const override { return false; }

 private:
  MemorySource memory_;
};

}  // namespace vizezu::testing
