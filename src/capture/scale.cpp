#include "capture/scale.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "capture/pixel4.h"

namespace tq {
namespace {

// Weights are fixed point with kBits fraction bits per axis and add up to exactly
// 1 << kBits for every output pixel, so flat areas stay exact; both axes together stay
// within 32 bits (255 << 2 * kBits plus the rounding half).
constexpr int kBits = 12;
constexpr uint32_t kOne = 1u << kBits;

// Every output pixel reads the same number of source pixels (`taps`, zero weights where
// it covers fewer), which keeps the inner loops branch-free.
struct AxisWeights {
  uint32_t taps = 1;
  std::vector<uint32_t> first;   // per output: first source index read
  std::vector<uint32_t> weight;  // per output: `taps` weights
};

// Output pixel i covers the source interval [i * src / dst, (i + 1) * src / dst). In units
// of 1 / dst of a source pixel every overlap is a whole number, and the overlaps of one
// output pixel add up to src.
AxisWeights axis_weights(uint32_t src, uint32_t dst) {
  struct Span {
    uint32_t first;
    std::vector<uint64_t> overlap;
  };
  std::vector<Span> spans(dst);
  AxisWeights a;
  for (uint32_t i = 0; i < dst; ++i) {
    const uint64_t lo = uint64_t(i) * src, hi = lo + src;
    uint64_t j = lo / dst;
    spans[i].first = uint32_t(j);
    for (; j < src && j * dst < hi; ++j)
      spans[i].overlap.push_back(std::min(hi, (j + 1) * dst) - std::max(lo, j * dst));
    a.taps = std::max<uint32_t>(a.taps, uint32_t(spans[i].overlap.size()));
  }
  a.first.resize(dst);
  a.weight.assign(std::size_t(dst) * a.taps, 0);
  for (uint32_t i = 0; i < dst; ++i) {
    const Span& s = spans[i];
    const uint32_t first = std::min(s.first, src - a.taps);  // stay inside the source
    a.first[i] = first;
    uint32_t* w = a.weight.data() + std::size_t(i) * a.taps + (s.first - first);
    uint32_t sum = 0;
    std::size_t largest = 0;
    for (std::size_t k = 0; k < s.overlap.size(); ++k) {
      w[k] = uint32_t((s.overlap[k] * kOne + src / 2) / src);
      sum += w[k];
      if (w[k] > w[largest]) largest = k;
    }
    w[largest] += kOne - sum;  // the rounding remainder
  }
  return a;
}

// acc[i] (+)= the sum over k < N of w[k] * (row r + k)[i], in one sweep.
template <int N>
__attribute__((always_inline)) inline void accumulate_rows(uint32_t* acc, const uint8_t* r, std::size_t row_len,
                                                           const uint32_t* w, bool add) {
  const uint8_t* r1 = r + row_len;
  const uint8_t* r2 = r + 2 * row_len;
  const uint8_t* r3 = r + 3 * row_len;
  const uint32_t w0 = w[0], w1 = N > 1 ? w[1] : 0, w2 = N > 2 ? w[2] : 0, w3 = N > 3 ? w[3] : 0;
  for (std::size_t i = 0; i < row_len; ++i) {
    uint32_t v = w0 * r[i];
    if constexpr (N > 1) v += w1 * r1[i];
    if constexpr (N > 2) v += w2 * r2[i];
    if constexpr (N > 3) v += w3 * r3[i];
    acc[i] = add ? acc[i] + v : v;
  }
}

__attribute__((always_inline)) inline void vertical(uint32_t* acc, const uint8_t* r, std::size_t row_len,
                                                    const uint32_t* w, uint32_t taps) {
  for (uint32_t done = 0; done < taps; done += 4) {
    const bool add = done > 0;
    const uint8_t* rows = r + done * row_len;
    switch (std::min(taps - done, 4u)) {
      case 1: accumulate_rows<1>(acc, rows, row_len, w + done, add); break;
      case 2: accumulate_rows<2>(acc, rows, row_len, w + done, add); break;
      case 3: accumulate_rows<3>(acc, rows, row_len, w + done, add); break;
      default: accumulate_rows<4>(acc, rows, row_len, w + done, add); break;
    }
  }
}

// One output row from the accumulated source row; T taps known at compile time (0: any).
template <uint32_t T>
__attribute__((always_inline)) inline void horizontal(const uint32_t* acc, const AxisWeights& ax, uint32_t width,
                                                      uint32_t* sums) {
  constexpr uint32_t kHalf = 1u << (2 * kBits - 1);
  const uint32_t taps = T ? T : ax.taps;
  const uint32_t* w = ax.weight.data();
  for (uint32_t x = 0; x < width; ++x, w += taps) {
    const uint32_t* p = acc + std::size_t(ax.first[x]) * 4;
    px::u32x4 s = {kHalf, kHalf, kHalf, kHalf};
    for (uint32_t k = 0; k < taps; ++k) s += w[k] * px::load(p + k * 4);
    std::memcpy(sums + std::size_t(x) * 4, &s, 16);
  }
}

}  // namespace

#if defined(__x86_64__) && defined(__GNUC__)
// Wider vectors where the processor has them; the portable build everywhere else.
__attribute__((target_clones("avx2", "default")))
#endif
ScreenImage scale_area_average(const ScreenImage& src, uint32_t width, uint32_t height) {
  if (width == src.width && height == src.height) return src;
  ScreenImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(std::size_t(width) * height * 4);
  const AxisWeights ax = axis_weights(src.width, width);
  const AxisWeights ay = axis_weights(src.height, height);

  // Rows first, over whole source rows (contiguous), then along the accumulated row.
  const std::size_t row_len = std::size_t(src.width) * 4;
  const std::size_t out_len = std::size_t(width) * 4;
  std::vector<uint32_t> acc(row_len);
  std::vector<uint32_t> sums(out_len);
  for (uint32_t y = 0; y < height; ++y) {
    vertical(acc.data(), src.pixels.data() + std::size_t(ay.first[y]) * row_len, row_len,
             ay.weight.data() + std::size_t(y) * ay.taps, ay.taps);
    switch (ax.taps) {
      case 1: horizontal<1>(acc.data(), ax, width, sums.data()); break;
      case 2: horizontal<2>(acc.data(), ax, width, sums.data()); break;
      case 3: horizontal<3>(acc.data(), ax, width, sums.data()); break;
      case 4: horizontal<4>(acc.data(), ax, width, sums.data()); break;
      default: horizontal<0>(acc.data(), ax, width, sums.data()); break;
    }
    uint8_t* dst = out.pixels.data() + std::size_t(y) * out_len;
    for (std::size_t i = 0; i < out_len; ++i) dst[i] = uint8_t(sums[i] >> (2 * kBits));
  }
  return out;
}

}  // namespace tq
