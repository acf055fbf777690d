#pragma once
// Area-averaging resampling: every output pixel is the mean of the source area it covers,
// each source pixel weighted by the part of it that lies inside. Works for reduction and
// enlargement alike, and is exact (integer weights, one rounding at the end).

#include <cstdint>

#include "platform/screen_source.h"

namespace tq {

// REQUIRES: src.valid(), width and height > 0.
ScreenImage scale_area_average(const ScreenImage& src, uint32_t width, uint32_t height);

}  // namespace tq
