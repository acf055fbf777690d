#pragma once
// An RGBA image with straight (not premultiplied) alpha, rows top to bottom, and the one
// blending rule the drawn title uses.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "util/result.h"

namespace tq {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct RgbaImage;
// One picture at several sizes (the status item's icon at each of its sizes, a time tile
// at each of its); shared, never changed once made.
using Pixmaps = std::shared_ptr<const std::vector<RgbaImage>>;

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4 bytes: r, g, b, a

  static RgbaImage transparent(int width, int height);
  bool empty() const { return width <= 0 || height <= 0; }
  uint8_t* at(int x, int y) { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
  const uint8_t* at(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }

  // Blends colour `c` with coverage `a` into pixel (x, y). Pixels outside the image and
  // coverages <= 0 are ignored; coverage is capped at 1. With d the pixel's alpha (0..1):
  // alpha' = (1 - a) d + a; channel' = (channel d (1 - a) + c a) / max(alpha', 1e-6);
  // each byte rounded half away from zero and clamped to 0..255.
  void blend(int x, int y, Rgb c, double a);
  // Copies `src` with its top-left corner at (x, y), clipped to this image.
  void copy_from(const RgbaImage& src, int x, int y);

  bool operator==(const RgbaImage&) const = default;
};

// Decodes a PNG into RGBA (any colour type and depth libpng can read).
Result<RgbaImage, std::string> decode_png(std::span<const uint8_t> bytes);
// Encodes as an 8-bit RGBA PNG.
Result<std::vector<uint8_t>, std::string> encode_png(const RgbaImage& image);

}  // namespace tq
