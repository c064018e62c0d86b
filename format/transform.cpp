#include "format/transform.h"

#include "codec/filter.h"

namespace vizezu {

void forward_transform(int32_t* const* rows, uint32_t channels, uint32_t count) {
  if (channels < 2) return;
  // Column by column, so that each row is walked in order: first the differences (each
  // from the untransformed right-hand neighbour), then the last channel.
  for (uint32_t j = 0; j + 1 < channels; ++j) {
    int32_t* d = rows[j];
    const int32_t* x = rows[j + 1];
    for (uint32_t i = 0; i < count; ++i) d[i] = wrapping_sub(x[i], d[i]);
  }
  int32_t* last = rows[channels - 1];
  const int32_t* diff = rows[channels - 2];
  for (uint32_t i = 0; i < count; ++i) last[i] = wrapping_sub(last[i], diff[i] / 2);
}

void inverse_transform(int32_t* const* rows, uint32_t channels, uint32_t count) {
  if (channels < 2) return;
  int32_t* last = rows[channels - 1];
  const int32_t* diff = rows[channels - 2];
  for (uint32_t i = 0; i < count; ++i) last[i] = wrapping_add(last[i], diff[i] / 2);
  for (uint32_t j = channels - 1; j-- > 0;) {
    int32_t* d = rows[j];
    const int32_t* x = rows[j + 1];
    for (uint32_t i = 0; i < count; ++i) d[i] = wrapping_sub(x[i], d[i]);
  }
}

}  // namespace vizezu
