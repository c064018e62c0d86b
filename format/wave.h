// The canonical 44-byte WAV header and interleaved 8/16-bit PCM samples.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "format/failure.h"
#include "vizezu/vizezu.hpp"

namespace vizezu {

inline constexpr uint32_t WAVE_HEADER_SIZE = 44;
// Most sample bytes a WAV file may hold: what a stream can state.
inline constexpr uint32_t WAVE_MAX_DATA = 0x80000000u;

struct WaveHeader {
  std::array<uint8_t, 4> riff_id{};
  uint32_t riff_size = 0;
  std::array<uint8_t, 4> wave_id{};
  std::array<uint8_t, 4> fmt_id{};
  uint32_t fmt_size = 0;
  uint16_t format_tag = 0;
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint32_t byte_rate = 0;
  uint16_t block_align = 0;
  uint16_t bits_per_sample = 0;
  std::array<uint8_t, 4> data_id{};
  uint32_t data_size = 0;
};

std::array<uint8_t, WAVE_HEADER_SIZE> encode_wave_header(const WaveHeader& h);
WaveHeader decode_wave_header(std::span<const uint8_t, WAVE_HEADER_SIZE> bytes);

// Whether the encoder takes a header: RIFF/WAVE with a 16-byte "fmt " chunk of integer
// PCM, 8 or 16 bits, at least one channel, then the "data" chunk, and sizes within what
// a stream can state.
bool wave_header_acceptable(const WaveHeader& h);

// The canonical header the decoder writes for a stream's shape; sizes are computed
// modulo 2^32.
WaveHeader make_wave_header(uint16_t channels, uint32_t sample_rate, uint16_t bits_per_sample,
                            uint32_t samples_per_channel);

// Reads up to count samples of bytes_per_sample bytes each into raw (resized to what
// was read) and returns the number of whole samples. The buffer grows as data arrives,
// so a header that claims more data than the file holds costs no memory. Throws
// Failure::read when no whole sample was read.
uint32_t read_samples(ByteSource& in, uint32_t bytes_per_sample, uint32_t count,
                      std::vector<uint8_t>& raw);

// Converts the first `frames` sample frames of interleaved PCM into one row per
// channel: an 8-bit sample is its byte minus 128, a 16-bit one its signed value.
void split_samples(const uint8_t* raw, uint32_t bytes_per_sample, uint32_t channels,
                   uint32_t frames, int32_t* const* rows);

// The opposite: interleaves count values of each row into PCM bytes (raw must hold
// channels x count x bytes_per_sample bytes). Values outside the sample range wrap.
void join_samples(const int32_t* const* rows, uint32_t bytes_per_sample, uint32_t channels,
                  uint32_t count, uint8_t* raw);

// Writes interleaved PCM bytes and returns the whole samples written; throws Failure::write
// when none was.
uint32_t write_samples(ByteSink& out, uint32_t bytes_per_sample, std::span<const uint8_t> raw);

}  // namespace vizezu
