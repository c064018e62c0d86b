// The inter-channel transform: across the channels at each sample index, differences of
// neighbouring channels, and the last channel centred on its neighbour.
#pragma once

#include <cstdint>

namespace vizezu {

// The inter-channel transform at sample indexes 0 .. count-1 of the rows: differences
// of neighbouring channels, and the last channel centred on its neighbour. Exact
// inverses of each other for all 32-bit values; one channel is left as it is.
void forward_transform(int32_t* const* rows, uint32_t channels, uint32_t count);
void inverse_transform(int32_t* const* rows, uint32_t channels, uint32_t count);

}  // namespace vizezu
