#pragma once
// The font the panel's time is set in. Sizes are given as the font's ascent-to-descent
// height in pixels. Outlines come from FreeType, unhinted, with anti-aliased coverage. The
// face is not thread-safe, so every use takes an internal lock.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tq {

class TitleFont {
 public:
  static constexpr double kTextSize = 25.0;  // the default size, pixels from ascent to descent

  // The first candidate that can be read and parsed as a scalable font (face 0 of a
  // collection); nullptr when none can.
  static std::unique_ptr<TitleFont> load_first(const std::vector<std::filesystem::path>& candidates);
  ~TitleFont();
  TitleFont(const TitleFont&) = delete;
  TitleFont& operator=(const TitleFont&) = delete;

  const std::filesystem::path& path() const { return path_; }
  double ascent() const { return ascent_; }    // pixels above the baseline, at kTextSize
  double descent() const { return descent_; }  // pixels, negative below the baseline, at kTextSize

  // Horizontal advance of the character's glyph in pixels at `size` (no kerning).
  double advance(char32_t c, double size = kTextSize);
  // How far the character's outline reaches above the baseline, in pixels at `size`.
  double top(char32_t c, double size);
  // Rasterises the character's glyph at `size`, narrowed by `x_scale`, with its origin at
  // (x, baseline) in an image `height` pixels tall (y down) and calls `plot(px, py,
  // coverage)` for every pixel it covers, coverage in (0, 1]. Pixels left of 0 or outside
  // the height are not reported.
  using Plot = std::function<void(int x, int y, double coverage)>;
  void draw(char32_t c, double x, double baseline, int width, int height, const Plot& plot) {
    draw(c, x, baseline, kTextSize, 1.0, width, height, plot);
  }
  void draw(char32_t c, double x, double baseline, double size, double x_scale, int width, int height,
            const Plot& plot);

 private:
  struct Impl;
  TitleFont(std::unique_ptr<Impl> impl, std::filesystem::path path);

  std::unique_ptr<Impl> impl_;  // GUARDED_BY(m_)
  std::mutex m_;
  const std::filesystem::path path_;
  double ascent_ = 0;
  double descent_ = 0;
};

// Where the panel's font is looked for: a condensed bold face first (its digits stay
// legible at panel sizes and share one width), then the usual monospace fonts of macOS,
// Windows and Linux.
std::vector<std::filesystem::path> default_title_font_candidates();

}  // namespace tq
