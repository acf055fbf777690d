#include <gtest/gtest.h>

#include <array>

#include "util/rgba_image.h"

namespace tq {
namespace {

std::array<uint8_t, 4> pixel(const RgbaImage& img, int x, int y) {
  const uint8_t* p = img.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}
using Px = std::array<uint8_t, 4>;

TEST(RgbaBlendTest, KnownValues) {
  struct Case {
    const char* name;
    Px before;
    Rgb colour;
    double coverage;
    Px after;
  };
  const Case cases[] = {
      // On transparent the colour is kept whole and only the alpha follows the coverage.
      {"half on transparent", {0, 0, 0, 0}, {214, 214, 220}, 0.5, {214, 214, 220, 128}},
      {"9/16 on transparent", {0, 0, 0, 0}, {214, 214, 220}, 0.5625, {214, 214, 220, 143}},
      // 100 * 0.75 + 22 * 0.25 = 80.5 rounds away from zero to 81 (not to the even 80).
      {"quarter on opaque", {100, 100, 100, 255}, {22, 22, 24}, 0.25, {81, 81, 81, 255}},
      {"full cover replaces", {1, 2, 3, 40}, {22, 22, 24}, 1.0, {22, 22, 24, 255}},
      {"coverage above 1 is capped", {1, 2, 3, 40}, {22, 22, 24}, 7.0, {22, 22, 24, 255}},
      {"zero coverage ignored", {9, 8, 7, 6}, {255, 255, 255}, 0.0, {9, 8, 7, 6}},
      {"negative coverage ignored", {9, 8, 7, 6}, {255, 255, 255}, -0.5, {9, 8, 7, 6}},
      // d = 0.2: alpha' = 0.5 * 0.2 + 0.5 = 0.6; r = 200 * 0.2 * 0.5 / 0.6 = 33.3;
      // b = 250 * 0.5 / 0.6 = 208.3; alpha byte 153.
      {"half on translucent", {200, 0, 0, 51}, {0, 0, 250}, 0.5, {33, 0, 208, 153}},
  };
  for (const Case& c : cases) {
    RgbaImage img = RgbaImage::transparent(1, 1);
    std::copy(c.before.begin(), c.before.end(), img.at(0, 0));
    img.blend(0, 0, c.colour, c.coverage);
    EXPECT_EQ(pixel(img, 0, 0), c.after) << c.name;
  }
}

TEST(RgbaBlendTest, PixelsOutsideTheImageAreIgnored) {
  RgbaImage img = RgbaImage::transparent(2, 2);
  const RgbaImage before = img;
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {2, 0}, {0, 2}, {100, 100}}) img.blend(x, y, {255, 0, 0}, 1.0);
  EXPECT_EQ(img, before);
}

TEST(RgbaImageTest, CopyIsClippedToTheImage) {
  RgbaImage src = RgbaImage::transparent(2, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) src.blend(x, y, {static_cast<uint8_t>(10 * x), static_cast<uint8_t>(10 * y), 7}, 1);
  RgbaImage dst = RgbaImage::transparent(3, 3);
  dst.copy_from(src, 2, -1);
  EXPECT_EQ(pixel(dst, 2, 0), (Px{0, 10, 7, 255}));
  EXPECT_EQ(pixel(dst, 2, 1), (Px{0, 0, 0, 0}));
  EXPECT_EQ(pixel(dst, 0, 0), (Px{0, 0, 0, 0}));
}

TEST(PngTest, RoundTripsAndRefusesDamagedData) {
  RgbaImage img = RgbaImage::transparent(5, 3);
  img.blend(1, 2, {200, 100, 50}, 0.5);
  img.blend(4, 0, {1, 2, 3}, 1.0);
  auto png = encode_png(img);
  ASSERT_TRUE(png);
  auto back = decode_png(*png);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back.value(), img);

  std::vector<uint8_t> truncated(png->begin(), png->begin() + static_cast<long>(png->size() / 2));
  EXPECT_FALSE(decode_png(truncated));
  const std::vector<uint8_t> text{'n', 'o', 't', ' ', 'p', 'n', 'g'};
  EXPECT_FALSE(decode_png(text));
  EXPECT_FALSE(decode_png({}));
  EXPECT_FALSE(encode_png(RgbaImage{}));
}

}  // namespace
}  // namespace tq
