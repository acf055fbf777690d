#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "capture/compose.h"
#include "capture/scale.h"

namespace tq {
namespace {

ScreenImage gray_row(std::vector<uint8_t> values) {
  ScreenImage img(uint32_t(values.size()), 1);
  for (uint32_t x = 0; x < img.width; ++x) img.at(x, 0)[0] = img.at(x, 0)[1] = img.at(x, 0)[2] = values[x];
  return img;
}

std::vector<int> reds(const ScreenImage& img) {
  std::vector<int> out;
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x) out.push_back(img.at(x, y)[0]);
  return out;
}

ScreenImage solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  ScreenImage img(w, h);
  img.fill(r, g, b);
  return img;
}

TEST(AreaAverage, SmallKnownImages) {
  struct Case {
    std::vector<uint8_t> src;
    uint32_t width;
    std::vector<int> want;
  };
  const Case cases[] = {
      {{10, 20, 30, 40}, 2, {15, 35}},     // halves
      {{0, 90, 180}, 2, {30, 150}},        // each output covers one and a half pixels
      {{0, 90}, 3, {0, 45, 90}},           // enlargement: the middle straddles both
      {{0, 1}, 1, {1}},                    // 0.5 rounds up
      {{7, 8, 9}, 3, {7, 8, 9}},           // same size
      {{255, 255, 255, 255, 255}, 3, {255, 255, 255}},
      {{0, 0, 0, 0, 0, 0, 255}, 2, {0, 73}},  // 3.5 pixels each: 255 * 1 / 3.5 = 72.86
  };
  for (const Case& c : cases) {
    const ScreenImage out = scale_area_average(gray_row(c.src), c.width, 1);
    EXPECT_EQ(reds(out), c.want) << "from " << c.src.size() << " to " << c.width;
    EXPECT_EQ(out.at(0, 0)[3], 255);
  }
}

TEST(AreaAverage, TwoDimensionsWeighBothAxes) {
  ScreenImage src(2, 2);
  const uint8_t v[4] = {1, 2, 3, 5};
  for (int i = 0; i < 4; ++i) src.pixels[i * 4] = v[i];
  EXPECT_EQ(reds(scale_area_average(src, 1, 1)), std::vector<int>{3});  // 11 / 4 = 2.75

  // 3 x 3 -> 2 x 2: the corner output covers 1 + 0.5 + 0.5 + 0.25 source pixels.
  ScreenImage nine(3, 3);
  for (uint32_t i = 0; i < 9; ++i) nine.pixels[i * 4] = uint8_t(i * 10);
  // top-left: (0 * 1 + 10 * .5 + 30 * .5 + 40 * .25) / 2.25 = 13.33
  EXPECT_EQ(reds(scale_area_average(nine, 2, 2)), (std::vector<int>{13, 27, 53, 67}));
}

// A direct floating-point reference: the mean of the covered area.
ScreenImage reference_scale(const ScreenImage& src, uint32_t w, uint32_t h) {
  ScreenImage out(w, h);
  const double fx = double(src.width) / w, fy = double(src.height) / h;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        double sum = 0;
        for (uint32_t sy = 0; sy < src.height; ++sy) {
          const double oy = std::min((y + 1) * fy, sy + 1.0) - std::max(y * fy, double(sy));
          if (oy <= 0) continue;
          for (uint32_t sx = 0; sx < src.width; ++sx) {
            const double ox = std::min((x + 1) * fx, sx + 1.0) - std::max(x * fx, double(sx));
            if (ox > 0) sum += ox * oy * src.at(sx, sy)[c];
          }
        }
        out.at(x, y)[c] = uint8_t(std::lround(sum / (fx * fy)));
      }
  return out;
}

TEST(AreaAverage, MatchesTheCoveredAreaMeanOnRandomImages) {
  std::mt19937 rng(42);
  for (int round = 0; round < 40; ++round) {
    const uint32_t sw = 1 + rng() % 23, sh = 1 + rng() % 17, dw = 1 + rng() % 23, dh = 1 + rng() % 17;
    ScreenImage src(sw, sh);
    for (auto& p : src.pixels) p = uint8_t(rng());
    const ScreenImage got = scale_area_average(src, dw, dh);
    const ScreenImage want = reference_scale(src, dw, dh);
    ASSERT_EQ(got.pixels.size(), want.pixels.size());
    for (std::size_t i = 0; i < got.pixels.size(); ++i)
      ASSERT_LE(std::abs(int(got.pixels[i]) - int(want.pixels[i])), 1)
          << sw << "x" << sh << " -> " << dw << "x" << dh << " at " << i;
  }
}

TEST(Points, TruncateTowardZeroAndClamp) {
  EXPECT_EQ(point_to_i32(-240.9), -240);
  EXPECT_EQ(point_to_i32(1439.99), 1439);
  EXPECT_EQ(point_to_i32(1e12), INT32_MAX);
  EXPECT_EQ(point_to_i32(-1e12), INT32_MIN);
  EXPECT_EQ(point_to_i32(NAN), 0);
  EXPECT_EQ(point_to_u32(-5), 0u);
  EXPECT_EQ(point_to_u32(0.7), 0u);
  EXPECT_EQ(point_to_u32(1e20), UINT32_MAX);
}

TEST(CompositeLayout, DisplayExamples) {
  struct Case {
    const char* name;
    std::vector<DisplayRect> rects;
    uint32_t width, height;
    std::vector<Placement> places;
  };
  const Case cases[] = {
      {"side by side 1920x1080", {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}, 1920, 540,
       {{0, 0, 960, 540}, {960, 0, 960, 540}}},
      {"small pair is enlarged", {{0, 0, 800, 600}, {800, 0, 800, 600}}, 1920, 720,
       {{0, 0, 960, 720}, {960, 0, 960, 720}}},
      // 1440x900 above 1920x1080 starting at x = -240: s = 1600 / 1980.
      {"stacked", {{0, 0, 1440, 900}, {-240, 900, 1920, 1080}}, 1552, 1600,
       {{194, 0, 1164, 727}, {0, 727, 1552, 873}}},
      {"a degenerate union counts as 1 point", {{5, 5, 1, 1}, {5, 5, 1, 1}}, 1600, 1600,
       {{0, 0, 1600, 1600}, {0, 0, 1600, 1600}}},
  };
  for (const Case& c : cases) {
    const CompositeLayout l = composite_layout(c.rects);
    EXPECT_EQ(l.width, c.width) << c.name;
    EXPECT_EQ(l.height, c.height) << c.name;
    ASSERT_EQ(l.placements.size(), c.places.size()) << c.name;
    for (std::size_t i = 0; i < c.places.size(); ++i) {
      EXPECT_EQ(l.placements[i].x, c.places[i].x) << c.name << " #" << i;
      EXPECT_EQ(l.placements[i].y, c.places[i].y) << c.name << " #" << i;
      EXPECT_EQ(l.placements[i].width, c.places[i].width) << c.name << " #" << i;
      EXPECT_EQ(l.placements[i].height, c.places[i].height) << c.name << " #" << i;
    }
  }
  EXPECT_DOUBLE_EQ(composite_layout({{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}).scale, 0.5);
  EXPECT_DOUBLE_EQ(composite_layout({{0, 0, 800, 600}, {800, 0, 800, 600}}).scale, 1.2);
}

bool is(const ScreenImage& img, uint32_t x, uint32_t y, std::array<uint8_t, 3> rgb) {
  const uint8_t* p = img.at(x, y);
  return p[0] == rgb[0] && p[1] == rgb[1] && p[2] == rgb[2] && p[3] == 255;
}

TEST(Compose, SideBySideSecondDisplayStartsAtHalfWidth) {
  // Retina-like: each display's pixels are twice its points.
  const ScreenImage canvas = compose_displays({{solid(3840, 2160, 200, 0, 0), {0, 0, 1920, 1080}},
                                            {solid(3840, 2160, 0, 0, 200), {1920, 0, 1920, 1080}}});
  ASSERT_EQ(canvas.width, 1920u);
  ASSERT_EQ(canvas.height, 540u);
  for (uint32_t y : {0u, 270u, 539u}) {
    EXPECT_TRUE(is(canvas, 0, y, {200, 0, 0}));
    EXPECT_TRUE(is(canvas, 959, y, {200, 0, 0}));
    EXPECT_TRUE(is(canvas, 960, y, {0, 0, 200}));
    EXPECT_TRUE(is(canvas, 1919, y, {0, 0, 200}));
  }
}

TEST(Compose, StackedDisplaysLeaveTheUncoveredUnionBlack) {
  const ScreenImage canvas = compose_displays({{solid(1440, 900, 10, 200, 10), {0, 0, 1440, 900}},
                                            {solid(1920, 1080, 10, 10, 200), {-240, 900, 1920, 1080}}});
  ASSERT_EQ(canvas.width, 1552u);
  ASSERT_EQ(canvas.height, 1600u);
  const std::array<uint8_t, 3> black{0, 0, 0}, top{10, 200, 10}, bottom{10, 10, 200};
  EXPECT_TRUE(is(canvas, 193, 0, black));
  EXPECT_TRUE(is(canvas, 194, 0, top));
  EXPECT_TRUE(is(canvas, 1357, 726, top));
  EXPECT_TRUE(is(canvas, 1358, 0, black));
  EXPECT_TRUE(is(canvas, 1551, 726, black));
  EXPECT_TRUE(is(canvas, 0, 727, bottom));
  EXPECT_TRUE(is(canvas, 1551, 1599, bottom));
}

TEST(Compose, LaterDisplaysOverwriteAndOverhangIsCutOff) {
  // Mirrored displays: the later one wins.
  const ScreenImage mirrored =
      compose_displays({{solid(10, 10, 1, 1, 1), {0, 0, 10, 10}}, {solid(10, 10, 2, 2, 2), {0, 0, 10, 10}}});
  EXPECT_TRUE(is(mirrored, 0, 0, {2, 2, 2}));
  EXPECT_TRUE(is(mirrored, mirrored.width - 1, mirrored.height - 1, {2, 2, 2}));

  // Union 2 x 6 points, s = 1600 / 6: the canvas is 533 wide (533.33), while the second
  // display lands at 267 (266.67) with a width of 267, one pixel past the edge.
  const std::vector<DisplayRect> rects{{0, 0, 1, 6}, {1, 0, 1, 6}};
  const CompositeLayout l = composite_layout(rects);
  ASSERT_EQ(l.width, 533u);
  ASSERT_EQ(l.placements[1].x + l.placements[1].width, 534);
  const ScreenImage canvas = compose_displays({{solid(1, 6, 9, 9, 9), rects[0]}, {solid(2, 12, 7, 7, 7), rects[1]}});
  EXPECT_EQ(canvas.width, 533u);
  EXPECT_EQ(canvas.height, 1600u);
  EXPECT_TRUE(is(canvas, 266, 0, {9, 9, 9}));
  EXPECT_TRUE(is(canvas, 267, 0, {7, 7, 7}));
  EXPECT_TRUE(is(canvas, canvas.width - 1, canvas.height - 1, {7, 7, 7}));
}

}  // namespace
}  // namespace tq
