#include <gtest/gtest.h>

#include <cmath>

#include "capture/blur.h"

namespace tq {
namespace {

// A step from 0 to 255 at index 100 along one axis, blurred; returns the profile.
std::vector<double> blurred_step(bool horizontal) {
  const uint32_t n = 200;
  ScreenImage img(horizontal ? n : 3, horizontal ? 3 : n);
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x)
      if ((horizontal ? x : y) >= 100) img.at(x, y)[0] = img.at(x, y)[1] = img.at(x, y)[2] = 255;
  gaussian_blur(img);
  std::vector<double> profile;
  for (uint32_t i = 0; i < n; ++i) profile.push_back(horizontal ? img.at(i, 1)[0] : img.at(1, i)[0]);
  return profile;
}

TEST(Blur, SpreadsAStepLikeAGaussianOfDeviation8) {
  for (bool horizontal : {true, false}) {
    const std::vector<double> p = blurred_step(horizontal);
    // The edge's derivative is the blur kernel; its standard deviation is the blur's.
    double mass = 0, mean = 0, var = 0;
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
      mass += p[i + 1] - p[i];
      mean += (p[i + 1] - p[i]) * (i + 0.5);
    }
    mean /= mass;
    for (std::size_t i = 0; i + 1 < p.size(); ++i) var += (p[i + 1] - p[i]) * (i + 0.5 - mean) * (i + 0.5 - mean);
    const double sigma = std::sqrt(var / mass);
    EXPECT_NEAR(sigma, 8.0, 0.4) << (horizontal ? "rows" : "columns");
    EXPECT_NEAR(mean, 99.5, 0.5);

    // Against the true Gaussian's step response, pixel by pixel: within 3 of 255.
    double worst = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
      const double want = 255 * 0.5 * std::erfc(-(i + 0.5 - 100.0) / (8.0 * std::sqrt(2.0)));
      worst = std::max(worst, std::abs(p[i] - want));
    }
    EXPECT_LE(worst, 3.0) << (horizontal ? "rows" : "columns");
  }
}

TEST(Blur, KeepsSizeFlatAreasAndAlpha) {
  for (auto [w, h] : {std::pair{1u, 1u}, {3u, 2u}, {40u, 30u}}) {
    ScreenImage img(w, h);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
      img.pixels[i] = 90;
      img.pixels[i + 1] = 160;
      img.pixels[i + 2] = 250;
      img.pixels[i + 3] = 77;
    }
    const ScreenImage before = img;
    gaussian_blur(img);
    EXPECT_EQ(img.width, w);
    EXPECT_EQ(img.height, h);
    EXPECT_EQ(img.pixels, before.pixels) << w << "x" << h;
  }
}

}  // namespace
}  // namespace tq
