#pragma once
// The image the status item shows: the state icon and, when there is something to count,
// a rounded pill holding the running time or today's total. Without a usable font the
// item falls back to the template icon and a plain text title.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "menubar/rgba_image.h"
#include "menubar/title_font.h"
#include "tracker/snapshot.h"

namespace tq {

// What to set on the status item.
struct StatusImage {
  RgbaImage image;
  bool is_template = false;  // true: the platform tints it; false: keep its colours
  std::string title;         // the item's text title; empty clears it
};

namespace title_geometry {
inline constexpr int kHeight = 36;
inline constexpr int kIconOnlyWidth = 32;
inline constexpr int kIconX = 0, kIconY = 2;
inline constexpr int kPillLeft = 40;
inline constexpr double kPenX = 52;
inline constexpr double kTextPadding = 24;  // added to the text's advance for the pill
inline constexpr Rgb kPillLight{214, 214, 220};
inline constexpr Rgb kPillDark{205, 205, 210};
inline constexpr Rgb kTextRunning{22, 22, 24};
inline constexpr Rgb kTextStopped{120, 120, 126};
}  // namespace title_geometry

// Seconds the running entry has run, in server time: floor((now + offset - start) / 1000).
int64_t elapsed_seconds(const RunningInfo& running, int64_t now_ms, int64_t server_offset_ms);
// The pill's text: the running entry's elapsed time, else today's total when signed in
// and ready, else nothing; as H:MM:SS or H:MM by the seconds preference.
std::optional<std::string> title_text(const Snapshot& s, int64_t now_ms);
// The text title of the fallback without a font.
std::string fallback_title(const Snapshot& s, int64_t now_ms);
// Fills the rounded pill (x from 40 to the right edge, y 1 to 35, radius 8) with 4 x 4
// supersampled coverage.
void draw_title_pill(RgbaImage& image, Rgb colour);

class TitleImage {
 public:
  explicit TitleImage(std::vector<std::filesystem::path> font_candidates = default_title_font_candidates());
  TitleImage(const TitleImage&) = delete;
  TitleImage& operator=(const TitleImage&) = delete;

  // Composes the image for `s` at local time `now_ms`; `is_dark` picks the pill colour.
  // Safe to call from several threads; the font is loaded once, on the first draw that
  // has text.
  StatusImage draw(const Snapshot& s, int64_t now_ms, bool is_dark);
  // The font, loading it on first use; null when no candidate loads.
  TitleFont* font();

 private:
  const std::vector<std::filesystem::path> candidates_;
  std::once_flag font_once_;
  std::unique_ptr<TitleFont> font_;  // written once under font_once_
};

}  // namespace tq
