#include "capture/blur.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tq {
namespace {

// sum -> round(sum / width) for every possible sum of one box.
std::vector<uint8_t> division_table(int width) {
  std::vector<uint8_t> t(std::size_t(255 * width + 1));
  for (std::size_t s = 0; s < t.size(); ++s) t[s] = uint8_t((s + width / 2) / width);
  return t;
}

inline int clampi(int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// One horizontal box pass from `src` into `dst` (same size).
void box_rows(const RgbaImage& src, RgbaImage& dst, int r, const std::vector<uint8_t>& div) {
  const int w = int(src.width);
  for (uint32_t y = 0; y < src.height; ++y) {
    const uint8_t* in = src.at(0, y);
    uint8_t* out = dst.at(0, y);
    uint32_t s0 = 0, s1 = 0, s2 = 0;
    for (int k = -r; k <= r; ++k) {
      const uint8_t* p = in + clampi(k, w - 1) * 4;
      s0 += p[0];
      s1 += p[1];
      s2 += p[2];
    }
    for (int x = 0; x < w; ++x) {
      out[x * 4] = div[s0];
      out[x * 4 + 1] = div[s1];
      out[x * 4 + 2] = div[s2];
      out[x * 4 + 3] = in[x * 4 + 3];
      const uint8_t* add = in + clampi(x + r + 1, w - 1) * 4;
      const uint8_t* sub = in + clampi(x - r, w - 1) * 4;
      s0 += add[0] - sub[0];
      s1 += add[1] - sub[1];
      s2 += add[2] - sub[2];
    }
  }
}

// One vertical box pass, row by row with a running sum per column (cache friendly).
void box_columns(const RgbaImage& src, RgbaImage& dst, int r, const std::vector<uint8_t>& div,
                 std::vector<uint32_t>& sums) {
  const int h = int(src.height);
  const std::size_t n = std::size_t(src.width) * 4;
  sums.assign(n, 0);
  for (int k = -r; k <= r; ++k) {
    const uint8_t* row = src.at(0, uint32_t(clampi(k, h - 1)));
    for (std::size_t i = 0; i < n; ++i) sums[i] += row[i];
  }
  for (int y = 0; y < h; ++y) {
    uint8_t* out = dst.at(0, uint32_t(y));
    const uint8_t* in = src.at(0, uint32_t(y));
    for (std::size_t i = 0; i < n; i += 4) {
      out[i] = div[sums[i]];
      out[i + 1] = div[sums[i + 1]];
      out[i + 2] = div[sums[i + 2]];
      out[i + 3] = in[i + 3];
    }
    const uint8_t* add = src.at(0, uint32_t(clampi(y + r + 1, h - 1)));
    const uint8_t* sub = src.at(0, uint32_t(clampi(y - r, h - 1)));
    for (std::size_t i = 0; i < n; ++i) sums[i] += uint32_t(add[i]) - uint32_t(sub[i]);
  }
}

}  // namespace

void gaussian_blur(RgbaImage& image) {
  if (!image.valid()) return;
  RgbaImage tmp;
  tmp.width = image.width;
  tmp.height = image.height;
  tmp.pixels.resize(image.pixels.size());
  std::vector<uint32_t> sums;
  for (int r : kBlurBoxRadii) {
    const std::vector<uint8_t> div = division_table(2 * r + 1);
    box_rows(image, tmp, r, div);
    box_columns(tmp, image, r, div, sums);
  }
}

}  // namespace tq
