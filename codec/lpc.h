// The encoder's analysis for the cascade's first stage: a linear predictor fitted to a
// channel's values in a frame, quantised to the integers the frame sends. Floating point
// is used here only: the decoder receives the integers.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/cascade.h"

namespace vizezu {

// Fits a predictor of up to max_order coefficients to the n values of row and sets the
// plan's lpc fields (order 0 when prediction does not pay). windowed is working memory,
// kept from call to call.
void fit_predictor(const int32_t* row, uint32_t n, unsigned max_order, ChannelPlan& plan,
                   std::vector<double>& windowed);

// The same, then the plan's long_shift from the size of what the predictor leaves: what
// a cascade frame's channel needs.
void analyse_channel(const int32_t* row, uint32_t n, unsigned max_order, ChannelPlan& plan,
                     std::vector<double>& windowed);

}  // namespace vizezu
