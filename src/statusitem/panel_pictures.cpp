#include "statusitem/panel_pictures.h"

#include <algorithm>
#include <cmath>

#include "statusitem/tray_icons.h"

namespace tq {

void fill_rounded_rect(RgbaImage& img, double x0, double y0, double x1, double y1, double radius, Rgb colour) {
  const int px0 = std::max(0, static_cast<int>(std::floor(x0)));
  const int py0 = std::max(0, static_cast<int>(std::floor(y0)));
  const int px1 = std::min(img.width, static_cast<int>(std::ceil(x1)));
  const int py1 = std::min(img.height, static_cast<int>(std::ceil(y1)));
  // A pixel inside the rectangle and off its corners' squares is covered whole: every
  // sample would be counted, so none is taken.
  auto covered = [&](int x, int y) {
    const bool in_x = x >= x0 && x + 1 <= x1;
    const bool in_y = y >= y0 && y + 1 <= y1;
    return (in_x && in_y) && ((x >= x0 + radius && x + 1 <= x1 - radius) || (y >= y0 + radius && y + 1 <= y1 - radius));
  };
  for (int y = py0; y < py1; ++y) {
    for (int x = px0; x < px1; ++x) {
      if (covered(x, y)) {
        img.blend(x, y, colour, 1.0);
        continue;
      }
      int inside = 0;
      for (int i = 0; i < 4; ++i) {
        const double sy = y + (i + 0.5) / 4;
        if (sy < y0 || sy > y1) continue;
        const double cy = std::clamp(sy, y0 + radius, y1 - radius);
        for (int j = 0; j < 4; ++j) {
          const double sx = x + (j + 0.5) / 4;
          if (sx < x0 || sx > x1) continue;
          const double cx = std::clamp(sx, x0 + radius, x1 - radius);
          const double dx = sx - cx, dy = sy - cy;
          if (dx * dx + dy * dy <= radius * radius) ++inside;
        }
      }
      img.blend(x, y, colour, inside / 16.0);
    }
  }
}

RgbaImage draw_time_tile(TitleFont* font, std::string_view field, int size, bool running, bool dark) {
  namespace c = panel_colours;
  RgbaImage img = RgbaImage::transparent(size, size);
  // The chip fills the square's width, so that neighbouring tiles read as one strip, and
  // leaves a little of the panel above and below.
  const double inset = std::round(size * 0.1);
  fill_rounded_rect(img, 0, inset, size, size - inset, size * 0.2, dark ? c::kPillDark : c::kPillLight);
  if (!font || field.empty()) return img;

  // Digits about 0.55 of the square high, on whole pixels, so that their flat tops and
  // bottoms land on pixel edges.
  const double digit_height = std::max(5.0, std::round(size * 0.55));
  const double digit_top_per_px = font->top(U'0', 1.0);
  if (!(digit_top_per_px > 0)) return img;
  const double text_size = digit_height / digit_top_per_px;
  double width = 0;
  for (unsigned char ch : field) width += font->advance(ch, text_size);
  const double room = size - 2 * std::max(1.0, std::round(size * 0.06));
  const double x_scale = width > room ? room / width : 1.0;
  const double baseline = std::round((size + digit_height) / 2);
  const Rgb ink = running ? c::kTextRunning : c::kTextStopped;
  const TitleFont::Plot plot = [&img, ink](int x, int y, double a) { img.blend(x, y, ink, a); };
  double pen = (size - width * x_scale) / 2;
  for (unsigned char ch : field) {
    font->draw(ch, pen, baseline, text_size, x_scale, img.width, img.height, plot);
    pen += font->advance(ch, text_size) * x_scale;
  }
  return img;
}

PanelPictures::PanelPictures(std::vector<std::filesystem::path> font_candidates)
    : candidates_(std::move(font_candidates)) {}

TitleFont* PanelPictures::font() {
  std::call_once(font_once_, [this] { font_ = TitleFont::load_first(candidates_); });
  return font_.get();
}

Pixmaps PanelPictures::icon(IconState state, bool symbolic, Rgb ink) {
  auto out = std::make_shared<std::vector<RgbaImage>>();
  for (int size : kPixmapSizes) {
    out->push_back(symbolic ? tinted(template_icon(state, size), ink) : coloured_icon(state, size));
  }
  return out;
}

Pixmaps PanelPictures::tile(std::string_view field, bool running, bool dark) {
  TileKey key{std::string(field), running, dark};
  {
    std::lock_guard lock(tiles_m_);
    if (auto it = tiles_.find(key); it != tiles_.end()) return it->second;
  }
  // Drawn outside the lock; a racing draw of the same tile gives the same pictures, and
  // the first one kept is the one every caller gets.
  auto drawn = std::make_shared<std::vector<RgbaImage>>();
  for (int size : kTileSizes) drawn->push_back(draw_time_tile(font(), field, size, running, dark));
  std::lock_guard lock(tiles_m_);
  auto [it, inserted] = tiles_.emplace(key, std::move(drawn));
  if (inserted) {
    tile_order_.push_back(std::move(key));
    if (tile_order_.size() > kTilesKept) {
      tiles_.erase(tile_order_.front());
      tile_order_.pop_front();
    }
  }
  return it->second;
}

}  // namespace tq
