#pragma once
// The monospace font the drawn title is set in, scaled so that its ascent-to-descent
// height is the title's text size. Outlines come from FreeType, unhinted, with
// anti-aliased coverage. The face is not thread-safe, so every use takes an internal lock.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tq {

class TitleFont {
 public:
  static constexpr double kTextSize = 25.0;  // pixels from ascent to descent

  // The first candidate that can be read and parsed as a scalable font (face 0 of a
  // collection); nullptr when none can.
  static std::unique_ptr<TitleFont> load_first(const std::vector<std::filesystem::path>& candidates);
  ~TitleFont();
  TitleFont(const TitleFont&) = delete;
  TitleFont& operator=(const TitleFont&) = delete;

  const std::filesystem::path& path() const { return path_; }
  double ascent() const { return ascent_; }    // pixels above the baseline
  double descent() const { return descent_; }  // pixels, negative below the baseline

  // Horizontal advance of the character's glyph in pixels (no kerning).
  double advance(char32_t c);
  // Rasterises the character's glyph with its origin at (x, baseline) in an image
  // `height` pixels tall (y down) and calls `plot(px, py, coverage)` for every pixel it
  // covers, coverage in (0, 1]. Pixels left of 0 or outside the height are not reported.
  using Plot = std::function<void(int x, int y, double coverage)>;
  void draw(char32_t c, double x, double baseline, int width, int height, const Plot& plot);

 private:
  struct Impl;
  TitleFont(std::unique_ptr<Impl> impl, std::filesystem::path path);

  std::unique_ptr<Impl> impl_;  // GUARDED_BY(m_)
  std::mutex m_;
  const std::filesystem::path path_;
  double ascent_ = 0;
  double descent_ = 0;
};

// Where the title's font is looked for: the macOS and Windows monospace fonts first, then
// the usual places of common Linux monospace fonts.
std::vector<std::filesystem::path> default_title_font_candidates();

}  // namespace tq
