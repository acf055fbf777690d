#include "util/rgba_image.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tq {
namespace {

// Rounds half away from zero and clamps to 0..255. Clamping first gives the same result
// (the bounds are whole numbers); for v >= 0 the truncation is the floor and v - floor is
// exact, so this matches std::round without its library call.
uint8_t to_byte(double v) {
  v = std::clamp(v, 0.0, 255.0);
  const int whole = static_cast<int>(v);
  return static_cast<uint8_t>(whole + (v - whole >= 0.5 ? 1 : 0));
}

}  // namespace

RgbaImage RgbaImage::transparent(int width, int height) {
  RgbaImage img;
  img.width = std::max(width, 0);
  img.height = std::max(height, 0);
  img.pixels.assign(static_cast<size_t>(img.width) * img.height * 4, 0);
  return img;
}

void RgbaImage::blend(int x, int y, Rgb c, double a) {
  if (x < 0 || y < 0 || x >= width || y >= height || !(a > 0.0)) return;
  uint8_t* p = at(x, y);
  if (a >= 1.0) {  // the formula's result at full coverage, without the arithmetic
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = 255;
    return;
  }
  const double d = p[3] / 255.0;
  const double out_a = (1.0 - a) * d + a;
  const double denom = std::max(out_a, 0.000001);
  const double keep = d * (1.0 - a);
  p[0] = to_byte((p[0] * keep + c.r * a) / denom);
  p[1] = to_byte((p[1] * keep + c.g * a) / denom);
  p[2] = to_byte((p[2] * keep + c.b * a) / denom);
  p[3] = to_byte(out_a * 255.0);
}

void RgbaImage::copy_from(const RgbaImage& src, int x, int y) {
  for (int sy = 0; sy < src.height; ++sy) {
    const int ty = y + sy;
    if (ty < 0 || ty >= height) continue;
    const int x0 = std::max(0, -x);
    const int x1 = std::min(src.width, width - x);
    if (x1 <= x0) continue;
    std::memcpy(at(x + x0, ty), src.at(x0, sy), static_cast<size_t>(x1 - x0) * 4);
  }
}

Result<RgbaImage, std::string> decode_png(std::span<const uint8_t> bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    return err(std::string("not a PNG image: ") + image.message);
  }
  image.format = PNG_FORMAT_RGBA;
  // Refuse absurd sizes before allocating; our images are tiny.
  if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096) {
    png_image_free(&image);
    return err(std::string("PNG image size out of range"));
  }
  RgbaImage out = RgbaImage::transparent(static_cast<int>(image.width), static_cast<int>(image.height));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string message = std::string("damaged PNG image: ") + image.message;
    png_image_free(&image);
    return err(std::move(message));
  }
  return out;
}

Result<std::vector<uint8_t>, std::string> encode_png(const RgbaImage& img) {
  if (img.empty()) return err(std::string("empty image"));
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(img.width);
  image.height = static_cast<png_uint_32>(img.height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, img.pixels.data(), 0, nullptr)) {
    return err(std::string("PNG encoding failed: ") + image.message);
  }
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, img.pixels.data(), 0, nullptr)) {
    return err(std::string("PNG encoding failed: ") + image.message);
  }
  out.resize(size);
  return out;
}

}  // namespace tq
