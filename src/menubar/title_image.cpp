#include "menubar/title_image.h"

#include <algorithm>
#include <cmath>

#include "menubar/tray_icons.h"
#include "tray/icon_state.h"
#include "util/duration_format.h"

namespace tq {

namespace g = title_geometry;

int64_t elapsed_seconds(const RunningInfo& running, int64_t now_ms, int64_t server_offset_ms) {
  return floor_div(now_ms + server_offset_ms - running.started_at_ms, 1000);
}

namespace {

std::string format_duration(const Snapshot& s, int64_t seconds) {
  return s.settings.menu_bar_seconds ? format_clock(seconds) : format_hours_minutes(seconds);
}

}  // namespace

std::optional<std::string> title_text(const Snapshot& s, int64_t now_ms) {
  if (s.running) return format_duration(s, elapsed_seconds(*s.running, now_ms, s.server_offset_ms));
  if (s.user && s.phase == Phase::kReady) return format_duration(s, s.today_seconds);
  return std::nullopt;
}

std::string fallback_title(const Snapshot& s, int64_t now_ms) {
  if (s.running) return format_duration(s, elapsed_seconds(*s.running, now_ms, s.server_offset_ms));
  if (s.user && s.settings.show_zero_when_stopped) return "0:00";
  return "";
}

void draw_title_pill(RgbaImage& img, Rgb colour) {
  const double w = img.width;
  constexpr double kTop = 1, kBottom = 35, kRadius = 8;
  // Outside the four 8 x 8 corner blocks every sample is within 7.875 of the pill's core
  // segment, so those pixels are fully covered without sampling.
  const bool wide = img.width >= g::kPillLeft + 16;
  const auto in_corner = [&](int x, int y) {
    return (x < g::kPillLeft + 8 || x >= img.width - 8) && (y < 9 || y > 26);
  };
  for (int y = 1; y <= 34; ++y) {
    for (int x = g::kPillLeft; x < img.width; ++x) {
      if (wide && !in_corner(x, y)) {
        img.blend(x, y, colour, 1.0);
        continue;
      }
      int inside = 0;
      for (int i = 0; i < 4; ++i) {
        const double sy = y + (i + 0.5) / 4;
        if (sy < kTop || sy > kBottom) continue;
        const double cy = std::clamp(sy, kTop + kRadius, kBottom - kRadius);
        for (int j = 0; j < 4; ++j) {
          const double sx = x + (j + 0.5) / 4;
          if (sx < g::kPillLeft || sx > w) continue;
          const double cx = std::clamp(sx, g::kPillLeft + kRadius, w - kRadius);
          const double dx = sx - cx, dy = sy - cy;
          if (dx * dx + dy * dy <= kRadius * kRadius) ++inside;
        }
      }
      img.blend(x, y, colour, inside / 16.0);
    }
  }
}

TitleImage::TitleImage(std::vector<std::filesystem::path> font_candidates)
    : candidates_(std::move(font_candidates)) {}

TitleFont* TitleImage::font() {
  std::call_once(font_once_, [this] { font_ = TitleFont::load_first(candidates_); });
  return font_.get();
}

StatusImage TitleImage::draw(const Snapshot& s, int64_t now_ms, bool is_dark) {
  const IconState state = icon_state(s);
  const std::optional<std::string> text = title_text(s, now_ms);
  if (!text) {
    StatusImage out{RgbaImage::transparent(g::kIconOnlyWidth, g::kHeight), false, ""};
    out.image.copy_from(coloured_icon(state), g::kIconX, g::kIconY);
    return out;
  }
  TitleFont* f = font();
  if (!f) return StatusImage{template_icon(state), true, fallback_title(s, now_ms)};

  // The text is digits and colons only, so each byte is one character.
  double advance_sum = 0;
  for (unsigned char c : *text) advance_sum += f->advance(c);
  const int t = static_cast<int>(std::ceil(advance_sum + g::kTextPadding));
  StatusImage out{RgbaImage::transparent(g::kPillLeft + t, g::kHeight), false, ""};
  RgbaImage& img = out.image;
  img.copy_from(coloured_icon(state), g::kIconX, g::kIconY);
  draw_title_pill(img, is_dark ? g::kPillDark : g::kPillLight);

  const Rgb ink = s.phase == Phase::kRunning ? g::kTextRunning : g::kTextStopped;
  const double baseline = (g::kHeight + f->ascent() + f->descent()) / 2;
  const TitleFont::Plot plot = [&img, ink](int x, int y, double a) { img.blend(x, y, ink, a); };
  double pen = g::kPenX;
  for (unsigned char c : *text) {
    f->draw(c, pen, baseline, img.width, img.height, plot);
    pen += f->advance(c);
  }
  return out;
}

}  // namespace tq
