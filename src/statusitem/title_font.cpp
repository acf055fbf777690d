#include "statusitem/title_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include <cmath>

namespace tq {

struct TitleFont::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  double scale = 0;  // pixels per font unit at a size of 1 pixel

  ~Impl() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

namespace {

struct SpanTarget {
  const TitleFont::Plot* plot;
  int height;
};

void plot_spans(int y, int count, const FT_Span* spans, void* user) {
  const auto* target = static_cast<const SpanTarget*>(user);
  // The outline was shifted so that raster row y is image row height - 1 - y.
  const int row = target->height - 1 - y;
  if (row < 0 || row >= target->height) return;
  for (int i = 0; i < count; ++i) {
    const double a = spans[i].coverage / 255.0;
    for (int k = 0; k < spans[i].len; ++k) (*target->plot)(spans[i].x + k, row, a);
  }
}

}  // namespace

std::unique_ptr<TitleFont> TitleFont::load_first(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& path : candidates) {
    auto impl = std::make_unique<Impl>();
    if (FT_Init_FreeType(&impl->library) != 0) return nullptr;
    if (FT_New_Face(impl->library, path.c_str(), 0, &impl->face) != 0) continue;
    const FT_Face face = impl->face;
    const double height = static_cast<double>(face->ascender) - face->descender;
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0 || !(height > 0)) continue;
    impl->scale = 1.0 / height;
    auto font = std::unique_ptr<TitleFont>(new TitleFont(std::move(impl), path));
    font->ascent_ = face->ascender * font->impl_->scale * kTextSize;
    font->descent_ = face->descender * font->impl_->scale * kTextSize;
    return font;
  }
  return nullptr;
}

TitleFont::TitleFont(std::unique_ptr<Impl> impl, std::filesystem::path path)
    : impl_(std::move(impl)), path_(std::move(path)) {}

TitleFont::~TitleFont() = default;

double TitleFont::advance(char32_t c, double size) {
  std::lock_guard lk(m_);
  const FT_UInt glyph = FT_Get_Char_Index(impl_->face, c);
  FT_Fixed units = 0;
  if (FT_Get_Advance(impl_->face, glyph, FT_LOAD_NO_SCALE, &units) != 0) return 0;
  return units * impl_->scale * size;
}

double TitleFont::top(char32_t c, double size) {
  std::lock_guard lk(m_);
  FT_Face face = impl_->face;
  if (FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_NO_SCALE) != 0) return 0;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face->glyph->outline.n_points == 0) return 0;
  FT_BBox box;
  FT_Outline_Get_CBox(&face->glyph->outline, &box);
  return box.yMax * impl_->scale * size;
}

void TitleFont::draw(char32_t c, double x, double baseline, double size, double x_scale, int width, int height,
                     const Plot& plot) {
  std::lock_guard lk(m_);
  FT_Face face = impl_->face;
  const FT_UInt glyph = FT_Get_Char_Index(face, c);
  // Unscaled outlines: scaled here by the exact factor rather than a rounded pixel size.
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE) != 0) return;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return;
  FT_Outline* outline = &face->glyph->outline;
  if (outline->n_points == 0) return;  // a space

  // Font units to 26.6 pixels, then shift so the origin lands on (x, baseline) with the
  // raster's y axis (upwards) mapped onto image rows counted from the bottom.
  const double k = impl_->scale * size * 64.0 * 65536.0;
  FT_Matrix m{static_cast<FT_Fixed>(std::lround(k * x_scale)), 0, 0, static_cast<FT_Fixed>(std::lround(k))};
  FT_Outline_Transform(outline, &m);
  FT_Outline_Translate(outline, static_cast<FT_Pos>(std::lround(x * 64.0)),
                       static_cast<FT_Pos>(std::lround((height - baseline) * 64.0)));

  SpanTarget target{&plot, height};
  FT_Raster_Params params{};
  params.source = outline;
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.gray_spans = plot_spans;
  params.user = &target;
  params.clip_box = {0, 0, width, height};
  FT_Outline_Render(impl_->library, outline, &params);
}

std::vector<std::filesystem::path> default_title_font_candidates() {
  return {
      "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf",
      "/usr/share/fonts/TTF/DejaVuSansCondensed-Bold.ttf",
      "/System/Library/Fonts/SFNSMono.ttf",
      "/System/Library/Fonts/Menlo.ttc",
      "C:\\Windows\\Fonts\\consola.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
      "/usr/share/fonts/TTF/DejaVuSansMono.ttf",
      "/usr/share/fonts/dejavu-sans-mono-fonts/DejaVuSansMono.ttf",
      "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf",
      "/usr/share/fonts/truetype/noto/NotoSansMono-Regular.ttf",
  };
}

}  // namespace tq
