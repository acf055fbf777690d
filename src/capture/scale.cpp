#include "capture/scale.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

namespace tq {
namespace {

// Coverage of one axis. With g = gcd(src, dst), a source pixel is dst/g units long and an
// output pixel src/g units, so every overlap is a whole number of units and the weights
// of one output pixel add up to `total` = src/g.
struct AxisWeights {
  std::vector<uint32_t> first;   // per output: first source index
  std::vector<uint32_t> offset;  // per output: index into weight, count = offset[i+1]-offset[i]
  std::vector<uint32_t> weight;
  uint64_t total = 1;
};

AxisWeights axis_weights(uint32_t src, uint32_t dst) {
  AxisWeights a;
  const uint64_t g = std::gcd(src, dst);
  const uint64_t out_len = src / g;  // length of one output pixel
  const uint64_t in_len = dst / g;   // length of one source pixel
  a.total = out_len;
  a.first.resize(dst);
  a.offset.resize(std::size_t(dst) + 1);
  for (uint32_t i = 0; i < dst; ++i) {
    const uint64_t lo = i * out_len, hi = lo + out_len;
    uint64_t j = lo / in_len;
    a.first[i] = uint32_t(j);
    a.offset[i] = uint32_t(a.weight.size());
    for (; j < src && j * in_len < hi; ++j) {
      const uint64_t s = std::max(lo, j * in_len), e = std::min(hi, (j + 1) * in_len);
      if (e > s) a.weight.push_back(uint32_t(e - s));
    }
  }
  a.offset[dst] = uint32_t(a.weight.size());
  return a;
}

// Rounded division by a fixed divisor; multiply-high instead of a divide when the
// numerators fit 32 bits (exact for every 32-bit numerator).
class Divider {
 public:
  Divider(uint64_t d, uint64_t max_numerator) : d_(d), half_(d / 2) {
    fast_ = d > 1 && d <= UINT32_MAX && max_numerator + half_ <= UINT32_MAX;
    if (fast_) m_ = UINT64_MAX / d + 1;
  }
  uint8_t operator()(uint64_t n) const {
    n += half_;
    uint64_t q = fast_ ? uint64_t((static_cast<unsigned __int128>(m_) * uint32_t(n)) >> 64) : n / d_;
    return uint8_t(std::min<uint64_t>(q, 255));
  }

 private:
  uint64_t d_, half_, m_ = 0;
  bool fast_ = false;
};

}  // namespace

RgbaImage scale_area_average(const RgbaImage& src, uint32_t width, uint32_t height) {
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(std::size_t(width) * height * 4);
  if (width == src.width && height == src.height) {
    out.pixels = src.pixels;
    return out;
  }
  const AxisWeights ax = axis_weights(src.width, width);
  const AxisWeights ay = axis_weights(src.height, height);
  const uint64_t total = ax.total * ay.total;
  const Divider div(total, 255 * total);

  // Rows first: one accumulated row (weights of at most ay.total, so 32 bits suffice),
  // then the columns of that row.
  const std::size_t row_len = std::size_t(src.width) * 4;
  std::vector<uint32_t> acc(row_len);
  for (uint32_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0u);
    for (uint32_t k = ay.offset[y]; k < ay.offset[y + 1]; ++k) {
      const uint32_t w = ay.weight[k];
      const uint8_t* row = src.pixels.data() + std::size_t(ay.first[y] + (k - ay.offset[y])) * row_len;
      for (std::size_t i = 0; i < row_len; ++i) acc[i] += w * row[i];
    }
    uint8_t* dst = out.pixels.data() + std::size_t(y) * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
      const uint32_t* p = acc.data() + std::size_t(ax.first[x]) * 4;
      for (uint32_t k = ax.offset[x]; k < ax.offset[x + 1]; ++k, p += 4) {
        const uint64_t w = ax.weight[k];
        s0 += w * p[0];
        s1 += w * p[1];
        s2 += w * p[2];
        s3 += w * p[3];
      }
      dst[0] = div(s0);
      dst[1] = div(s1);
      dst[2] = div(s2);
      dst[3] = div(s3);
      dst += 4;
    }
  }
  return out;
}

}  // namespace tq
