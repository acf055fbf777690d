#pragma once
// One RGBA pixel as four 32-bit lanes (GCC/Clang vector extension), so that the pixel
// kernels handle the four channels in one SIMD register on any target.

#include <cstdint>
#include <cstring>

namespace tq::px {

typedef uint32_t u32x4 __attribute__((vector_size(16)));
typedef uint8_t u8x4 __attribute__((vector_size(4)));

inline u32x4 load(const uint8_t* p) {
  u8x4 b;
  std::memcpy(&b, p, 4);
  return __builtin_convertvector(b, u32x4);
}
inline u32x4 load(const uint32_t* p) {
  u32x4 v;
  std::memcpy(&v, p, 16);
  return v;
}
// REQUIRES: every lane <= 255.
inline void store(uint8_t* p, u32x4 v) {
  const u8x4 b = __builtin_convertvector(v, u8x4);
  std::memcpy(p, &b, 4);
}

}  // namespace tq::px
