#include "format/crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fixtures.h"
#include "kernels.h"

namespace vizezu {
namespace {

const uint8_t* text(const char* s) {
  return reinterpret_cast<const uint8_t*>(s);
}

// Bit by bit, straight from the polynomial: what the table-driven versions must agree with.
uint32_t crc32_bitwise(const uint8_t* p, std::size_t n) {
  uint32_t reg = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    reg ^= p[i];
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
  }
  return ~reg;
}

TEST(Crc32, CheckValueAndEmptyInput) {
  EXPECT_EQ(crc32(text("123456789"), 9), 0xCBF43926u);
  EXPECT_EQ(crc32(nullptr, 0), 0u);
  EXPECT_EQ(crc32(text("a"), 1), 0xE8B7BE43u);
}

TEST(Crc32, TableEntries) {
  uint32_t table[256];
  crc32_init(table);
  EXPECT_EQ(table[0], 0u);
  EXPECT_EQ(table[1], 0x77073096u);
  EXPECT_EQ(table[128], 0xEDB88320u);
  EXPECT_EQ(table[255], 0x2D02EF8Du);
}

// The tests of long inputs run for each kernel set the checksum has.
class Crc32Kernel : public testing::EachKernel {};
INSTANTIATE_TEST_SUITE_P(Each, Crc32Kernel,
                         ::testing::Values(cpu::Kernels::baseline, cpu::Kernels::clmul),
                         testing::KernelName{});

std::vector<uint8_t> noise_bytes(std::size_t n, uint32_t seed) {
  const auto noise = testing::random_row(n, 0, 255, seed);
  return std::vector<uint8_t>(noise.begin(), noise.end());
}

TEST_P(Crc32Kernel, AgreesWithTheBitwiseFormAtEveryLengthAndAlignment) {
  // Lengths from 0 to 600 cover the table's tail and the 64-byte rounds, with every
  // remainder, of the carry-less multiplication where the processor has it.
  const std::vector<uint8_t> bytes = noise_bytes(700, 11);
  for (std::size_t start = 0; start < 8; ++start) {
    for (std::size_t n = 0; start + n <= 600; ++n) {
      ASSERT_EQ(crc32(&bytes[start], n), crc32_bitwise(&bytes[start], n)) << start << " " << n;
    }
  }
  EXPECT_EQ(crc32(bytes.data(), bytes.size()), crc32_bitwise(bytes.data(), bytes.size()));
}

TEST_P(Crc32Kernel, ExtendingContinuesTheSameChecksum) {
  const char* s = "123456789";
  for (std::size_t cut = 0; cut <= 9; ++cut) {
    EXPECT_EQ(crc32_extend(crc32(text(s), cut), text(s) + cut, 9 - cut), 0xCBF43926u) << cut;
  }
  // Long continuations start the 64-byte rounds from whatever register the cut left.
  const std::vector<uint8_t> bytes = noise_bytes(300, 12);
  const uint32_t whole = crc32_bitwise(bytes.data(), bytes.size());
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    ASSERT_EQ(crc32_extend(crc32(bytes.data(), cut), bytes.data() + cut, bytes.size() - cut), whole)
        << cut;
  }
}

TEST_P(Crc32Kernel, ExtendingByZerosEqualsRealZeroBytes) {
  const std::vector<uint8_t> prefix{'1', '2', '3', 0xFF, 0x00, 0x80, 0x7F};
  for (std::size_t n : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 31u, 64u, 255u, 1000u, 4097u, 65537u}) {
    std::vector<uint8_t> zeros(n, 0);
    for (std::size_t p : {std::size_t{0}, std::size_t{1}, prefix.size()}) {
      std::vector<uint8_t> whole(prefix.begin(), prefix.begin() + p);
      whole.insert(whole.end(), zeros.begin(), zeros.end());
      EXPECT_EQ(crc32_extend_zeros(crc32(prefix.data(), p), n), crc32(whole.data(), whole.size()))
          << "prefix " << p << ", zeros " << n;
    }
  }
}

// The CRC of two blocks one after the other, from the CRCs of each: what the converters
// build the samples' checksum of a stream from, frame by frame.
TEST(Crc32, CombiningEqualsTheWholeSequence) {
  std::vector<uint8_t> bytes(70000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + i / 7);
  for (std::size_t a : {0u, 1u, 5u, 4096u}) {
    for (std::size_t b : {0u, 1u, 2u, 3u, 8u, 255u, 4097u, 65537u}) {
      const uint32_t whole = crc32(bytes.data(), a + b);
      const uint32_t first = crc32(bytes.data(), a), second = crc32(bytes.data() + a, b);
      EXPECT_EQ(Crc32Combiner(b).combine(first, second), whole) << a << " then " << b;
    }
  }
}

}  // namespace
}  // namespace vizezu
