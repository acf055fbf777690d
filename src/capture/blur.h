#pragma once
// Gaussian blur of standard deviation 8 px, approximated by three box blurs, each run
// horizontally and vertically. Edges repeat the border pixel. All four channels are
// blurred alike, so a uniform alpha stays as it is.

#include <array>

#include "platform/screen_source.h"

namespace tq {

// Widths of the three boxes for a standard deviation of 8: 15, 15 and 17 (the odd widths
// whose summed variance comes closest to 64).
inline constexpr std::array<int, 3> kBlurBoxRadii{7, 7, 8};

void gaussian_blur(ScreenImage& image);

}  // namespace tq
