#include <gtest/gtest.h>

#include <cstdlib>

#include "capture/jpeg.h"
#include "support/jpeg_decode.h"

namespace tq {
namespace {

// The example tables of the JPEG standard's Annex K, in natural (row-major) order.
constexpr std::array<uint16_t, 64> kAnnexKLuminance{
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<uint16_t, 64> kAnnexKChrominance{
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

std::array<uint16_t, 64> scaled_80(const std::array<uint16_t, 64>& t) {
  std::array<uint16_t, 64> out{};
  for (int i = 0; i < 64; ++i) out[i] = uint16_t(std::clamp((t[i] * 80 + 50) / 100, 1, 255));
  return out;
}

ScreenImage gradient(uint32_t w, uint32_t h) {
  ScreenImage img(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = img.at(x, y);
      p[0] = uint8_t(x * 255 / (w - 1));
      p[1] = uint8_t(y * 255 / (h - 1));
      p[2] = uint8_t(255 - p[0]);
      p[3] = uint8_t(x);  // alpha is dropped, whatever it holds
    }
  return img;
}

TEST(Jpeg, BaselineQuality60WithoutSubsamplingAndStandardTables) {
  const ScreenImage img = gradient(67, 45);  // not a multiple of the block size
  const std::optional<JpegBytes> bytes = encode_jpeg(img);
  ASSERT_TRUE(bytes);
  const auto d = test::decode_jpeg(*bytes);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->width, 67u);
  EXPECT_EQ(d->height, 45u);
  EXPECT_EQ(d->components, 3);
  EXPECT_TRUE(d->jfif);
  EXPECT_TRUE(d->baseline_marker);
  EXPECT_FALSE(d->progressive);
  EXPECT_FALSE(d->arithmetic);
  EXPECT_EQ(d->colour_space, JCS_YCbCr);
  EXPECT_EQ(d->sampling, (std::vector<std::pair<int, int>>{{1, 1}, {1, 1}, {1, 1}}));
  EXPECT_EQ(d->quant_table_of, (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(d->quant[0], scaled_80(kAnnexKLuminance));
  EXPECT_EQ(d->quant[1], scaled_80(kAnnexKChrominance));
  // The standard Huffman tables (code counts per length, Annex K.3).
  using Bits = std::array<uint8_t, 17>;
  EXPECT_EQ(d->dc_bits[0], (Bits{0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(d->dc_bits[1], (Bits{0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(d->ac_bits[0], (Bits{0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}));
  EXPECT_EQ(d->ac_bits[1], (Bits{0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}));

  // The picture survives: a smooth gradient comes back within a few levels on average.
  long total = 0;
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x)
      for (int c = 0; c < 3; ++c) total += std::abs(int(img.at(x, y)[c]) - int(d->rgb[(y * img.width + x) * 3 + c]));
  EXPECT_LT(double(total) / (img.width * img.height * 3), 3.0);
}

TEST(Jpeg, OutputLargerThanTheReservedBufferGrows) {
  // Noise compresses badly: well over 200 KiB at this size.
  ScreenImage img(1024, 1024);
  uint32_t seed = 1;
  for (auto& p : img.pixels) p = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
  const auto bytes = encode_jpeg(img);
  ASSERT_TRUE(bytes);
  EXPECT_GT(bytes->size(), kJpegReserveBytes);
  const auto d = test::decode_jpeg(*bytes);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->width, 1024u);
}

TEST(Jpeg, EmptyOrOversizedImagesAreRefused) {
  EXPECT_FALSE(encode_jpeg(ScreenImage{}));
  ScreenImage wide;
  wide.width = 70000;
  wide.height = 1;
  wide.pixels.resize(70000 * 4);
  EXPECT_FALSE(encode_jpeg(wide));
  ScreenImage torn(4, 4);
  torn.pixels.pop_back();
  EXPECT_FALSE(encode_jpeg(torn));
}

}  // namespace
}  // namespace tq
