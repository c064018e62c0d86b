#include "codec/bitstream.h"

#include <gtest/gtest.h>

#include <vector>

namespace vizezu {
namespace {

std::vector<uint8_t> payload(const BitStream& bits) {
  return {bits.data.get(), bits.data.get() + bits_byte_count(bits)};
}

TEST(BitStream, WritesLeastSignificantBitFirst) {
  BitStream bits;
  bits_init_write(bits);
  EXPECT_TRUE(payload(bits).empty());
  put_bits(bits, 5, 3);
  put_bits(bits, 1, 1);
  EXPECT_EQ(bits.bit_pos, 4u);
  EXPECT_EQ(payload(bits), (std::vector<uint8_t>{0x0D}));
  put_bits(bits, 0xABC, 12);
  EXPECT_EQ(bits.bit_pos, 16u);
  EXPECT_EQ(payload(bits), (std::vector<uint8_t>{0xCD, 0xAB}));
}

TEST(BitStream, WidthDecidesWhichBitsReachTheStream) {
  BitStream bits;
  bits_init_write(bits);
  put_bits(bits, 0xFFFFFFFF, 0);  // nothing
  EXPECT_EQ(bits.bit_pos, 0u);
  put_bits(bits, 0xFFFFFFF2, 3);  // only the low three bits, 010
  put_bits(bits, 0x89ABCDEF, 32);
  EXPECT_EQ(bits.bit_pos, 35u);
  // 0x89ABCDEF << 3 | 2, little-endian, in five bytes.
  EXPECT_EQ(payload(bits), (std::vector<uint8_t>{0x7A, 0x6F, 0x5E, 0x4D, 0x04}));
}

TEST(BitStream, GrowsInMegabyteStepsWithoutChangingThePayload) {
  BitStream bits;
  bits_init_write(bits);
  EXPECT_EQ(bits.capacity, 0x10000u);
  // Dirty bytes left past the end by growth must never show in the payload.
  const uint32_t words = 0x110000 / 4 + 10;
  for (uint32_t i = 0; i < words; ++i) put_bits(bits, i * 2654435761u, 32);
  EXPECT_EQ(bits.capacity, 0x210000u);
  BitStream in;
  bits_init_read(in, bits_byte_count(bits));
  std::memcpy(in.data.get(), bits.data.get(), in.length);
  for (uint32_t i = 0; i < words; ++i) {
    uint32_t v = 0;
    ASSERT_EQ(get_bits(in, v, 32), 0);
    ASSERT_EQ(v, i * 2654435761u) << i;
  }
}

// A limit short of the next step: the buffer grows to the limit, takes every write whose
// window fits in it, and refuses the first that would pass it.
TEST(BitStream, GrowsUpToItsLimitAndNoFurther) {
  BitStream bits;
  bits_init_write(bits);
  bits.limit = 0x10000 + 100;
  uint32_t i = 0;
  for (; 4 * i + 8 <= bits.limit; ++i) put_bits(bits, i, 32);
  EXPECT_EQ(bits.capacity, 0x10000u + 100);
  EXPECT_THROW(put_bits(bits, i, 32), BitsLimitReached);
}

TEST(BitStream, ReadsPastTheEndGiveZerosUntilOneBytePastIt) {
  BitStream bits;
  bits_init_read(bits, 7);
  for (int i = 0; i < 7; ++i) bits.data[i] = 0xFF;
  uint32_t out = 0;
  bits.bit_pos = 51;  // bits 51..55 are the last byte's top five
  ASSERT_EQ(get_bits(bits, out, 8), 0);
  EXPECT_EQ(out, 0x1Fu);
  EXPECT_EQ(bits.bit_pos, 59u);
  for (uint64_t start = 56; start < 64; ++start) {  // starts in byte 7, equal to size
    bits.bit_pos = start;
    out = 1;
    ASSERT_EQ(get_bits(bits, out, 32), 0) << start;
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(bits.bit_pos, start + 32);
  }
  bits.bit_pos = 64;
  out = 77;
  EXPECT_EQ(get_bits(bits, out, 8), 1);
  EXPECT_EQ(get_bits(bits, out, 0), 1);
  EXPECT_EQ(out, 77u);
  EXPECT_EQ(bits.bit_pos, 64u);
  bits.bit_pos = 3;
  EXPECT_EQ(get_bits(bits, out, 0), 0);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(bits.bit_pos, 3u);
}

TEST(BitStream, BytesNotHeldReadAsZero) {
  BitStream bits;
  bits_init_read_partial(bits, 100, 2);
  bits.data[0] = 0xFF;
  bits.data[1] = 0xFF;
  uint32_t out = 0;
  bits.bit_pos = 12;
  ASSERT_EQ(get_bits(bits, out, 16), 0);
  EXPECT_EQ(out, 0xFu);
  bits_hold_more(bits, 3);
  bits.data[2] = 0x81;
  bits.bit_pos = 12;
  ASSERT_EQ(get_bits(bits, out, 16), 0);
  EXPECT_EQ(out, 0x81Fu);
  bits.bit_pos = 800;
  EXPECT_EQ(get_bits(bits, out, 1), 0);
  bits.bit_pos = 808;
  EXPECT_EQ(get_bits(bits, out, 1), 1);
}

TEST(BitStream, BytesGivenUpAreClearedAndReadAsZero) {
  BitStream bits;
  bits_init_read_partial(bits, 100, 20);
  std::memset(bits.data.get(), 0xFF, 20);
  bits_set_held(bits, 3);  // only three bytes arrived
  EXPECT_EQ(bits.held, 3u);
  EXPECT_EQ(bits.length, 100u);
  // The fast readers load whole 8-byte windows from held bytes, so what lies past them,
  // up to the padding's end, must be zero in memory too.
  for (uint32_t i = 0; i < 20 + BITS_READ_PADDING; ++i) {
    EXPECT_EQ(bits.data[i], i < 3 ? 0xFF : 0) << i;
  }
  for (uint32_t i : {0u, 2u, 3u, 50u, 99u}) {
    EXPECT_EQ(bits_payload_byte(bits, i), i < 3 ? 0xFF : 0) << i;
  }
  uint32_t out = 0;
  bits.bit_pos = 20;
  ASSERT_EQ(get_bits(bits, out, 8), 0);
  EXPECT_EQ(out, 0xFu);
  bits_set_held(bits, 5);  // more than is held: nothing changes
  EXPECT_EQ(bits.held, 3u);
}

}  // namespace
}  // namespace vizezu
