#include "capture/blur.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace tq {
namespace {

inline int clampi(int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// One vertical box pass of radius r over `rows` rows of `n` bytes, from `src` into `dst`,
// with a running sum per byte column. Everything is contiguous and 16 bits wide (a sum
// of at most 17 bytes), so it vectorises 8 or 16 lanes at a time. The rounded division
// by the box width is a multiply-high and a shift: with m = ceil(2^19 / width) it is exact
// for every sum of up to 17 bytes (the error stays below 4343 / 2^19, far under 1 / 17).
void box_columns(const uint8_t* src, uint8_t* dst, int rows, std::size_t n, int r, std::vector<uint16_t>& sums) {
  const uint32_t width = uint32_t(2 * r + 1);
  const uint16_t half = uint16_t(width / 2);
  const uint32_t m = ((1u << 19) + width - 1) / width;
  sums.assign(n, 0);
  for (int k = -r; k <= r; ++k) {
    const uint8_t* row = src + std::size_t(clampi(k, rows - 1)) * n;
    for (std::size_t i = 0; i < n; ++i) sums[i] = uint16_t(sums[i] + row[i]);
  }
  uint16_t* s = sums.data();
  for (int y = 0; y < rows; ++y) {
    uint8_t* out = dst + std::size_t(y) * n;
    const uint8_t* add = src + std::size_t(clampi(y + r + 1, rows - 1)) * n;
    const uint8_t* sub = src + std::size_t(clampi(y - r, rows - 1)) * n;
    for (std::size_t i = 0; i < n; ++i) {
      const uint16_t hi = uint16_t((uint32_t(uint16_t(s[i] + half)) * m) >> 16);
      out[i] = uint8_t(hi >> 3);
      s[i] = uint16_t(s[i] + add[i] - sub[i]);
    }
  }
}

using u32x4 = uint32_t __attribute__((vector_size(16)));

#if defined(__clang__)
#define TQ_SHUFFLE(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define TQ_SHUFFLE(a, b, ...) __builtin_shuffle(a, b, u32x4{__VA_ARGS__})
#endif

// Transposes a 4 x 4 block of 4-byte pixels in registers.
inline void transpose4(const uint8_t* src, std::size_t src_stride, uint8_t* dst, std::size_t dst_stride) {
  u32x4 r0, r1, r2, r3;
  std::memcpy(&r0, src, 16);
  std::memcpy(&r1, src + src_stride, 16);
  std::memcpy(&r2, src + 2 * src_stride, 16);
  std::memcpy(&r3, src + 3 * src_stride, 16);
  const u32x4 t0 = TQ_SHUFFLE(r0, r1, 0, 4, 1, 5), t1 = TQ_SHUFFLE(r0, r1, 2, 6, 3, 7);
  const u32x4 t2 = TQ_SHUFFLE(r2, r3, 0, 4, 1, 5), t3 = TQ_SHUFFLE(r2, r3, 2, 6, 3, 7);
  const u32x4 o0 = TQ_SHUFFLE(t0, t2, 0, 1, 4, 5), o1 = TQ_SHUFFLE(t0, t2, 2, 3, 6, 7);
  const u32x4 o2 = TQ_SHUFFLE(t1, t3, 0, 1, 4, 5), o3 = TQ_SHUFFLE(t1, t3, 2, 3, 6, 7);
  std::memcpy(dst, &o0, 16);
  std::memcpy(dst + dst_stride, &o1, 16);
  std::memcpy(dst + 2 * dst_stride, &o2, 16);
  std::memcpy(dst + 3 * dst_stride, &o3, 16);
}

// Transposes an image of 4-byte pixels (w x h into h x w): 4 x 4 blocks in registers
// inside cache-sized tiles, the ragged edges pixel by pixel.
void transpose(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h) {
  constexpr uint32_t kTile = 32;
  const std::size_t ss = std::size_t(w) * 4, ds = std::size_t(h) * 4;
  const uint32_t w4 = w & ~3u, h4 = h & ~3u;
  for (uint32_t ty = 0; ty < h4; ty += kTile)
    for (uint32_t tx = 0; tx < w4; tx += kTile) {
      const uint32_t ye = std::min(h4, ty + kTile), xe = std::min(w4, tx + kTile);
      for (uint32_t y = ty; y < ye; y += 4)
        for (uint32_t x = tx; x < xe; x += 4) transpose4(src + y * ss + x * 4, ss, dst + x * ds + y * 4, ds);
    }
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = (y < h4 ? w4 : 0); x < w; ++x) std::memcpy(dst + x * ds + y * 4, src + y * ss + x * 4, 4);
}

}  // namespace

void gaussian_blur(ScreenImage& image) {
  if (!image.valid()) return;
  // Box blurs are separable and commute, so the three vertical passes run first, then
  // the three horizontal ones as vertical passes over the transposed image: every pass
  // walks memory contiguously.
  // Every byte of the scratch image is written before it is read: no need to clear it.
  const auto tmp = std::make_unique_for_overwrite<uint8_t[]>(image.pixels.size());
  std::vector<uint16_t> sums;
  const int h = int(image.height), w = int(image.width);
  const std::size_t row = std::size_t(w) * 4, col = std::size_t(h) * 4;
  uint8_t* a = image.pixels.data();
  uint8_t* b = tmp.get();
  box_columns(a, b, h, row, kBlurBoxRadii[0], sums);
  box_columns(b, a, h, row, kBlurBoxRadii[1], sums);
  box_columns(a, b, h, row, kBlurBoxRadii[2], sums);
  transpose(b, a, image.width, image.height);
  box_columns(a, b, w, col, kBlurBoxRadii[0], sums);
  box_columns(b, a, w, col, kBlurBoxRadii[1], sums);
  box_columns(a, b, w, col, kBlurBoxRadii[2], sums);
  transpose(b, a, image.height, image.width);
}

}  // namespace tq
