// Writes the status item's panel pictures as PNG files, to look at:
//   tq-title-preview OUTPUT_DIR
// icon-STATE-SIZE.png (the artwork of each state at every size), icon-STATE-SIZE-symbolic
// .png (the template in a light panel's text colour), and tiles-SIZE.png and
// tiles-SIZE-dark.png: the running time 1:07:42 as the row of tiles a panel without labels
// shows, at each size, on a light and a dark panel colour.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "statusitem/panel_pictures.h"
#include "statusitem/panel_text.h"
#include "statusitem/tray_icons.h"

namespace {

bool write(const std::filesystem::path& path, const tq::RgbaImage& image) {
  auto png = tq::encode_png(image);
  if (!png) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), png.error().c_str());
    return false;
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  return static_cast<bool>(out);
}

// The icon and the tiles side by side on a panel of `background`, 2 pixels apart as
// XFCE lays them out.
tq::RgbaImage row(tq::PanelPictures& pictures, int size, tq::Rgb background, bool dark) {
  const auto fields = tq::time_fields("1:07:42");
  const int gap = 2;
  tq::RgbaImage out = tq::RgbaImage::transparent((size + gap) * static_cast<int>(fields.size() + 1), size);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) out.blend(x, y, background, 1.0);
  auto paste = [&](const tq::RgbaImage& img, int x0) {
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) {
        const uint8_t* p = img.at(x, y);
        out.blend(x0 + x, y, tq::Rgb{p[0], p[1], p[2]}, p[3] / 255.0);
      }
  };
  paste(tq::coloured_icon(tq::IconState::kRunning, size), 0);
  for (size_t i = 0; i < fields.size(); ++i) {
    paste(tq::draw_time_tile(pictures.font(), fields[i], size, true, dark), static_cast<int>(i + 1) * (size + gap));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  tq::PanelPictures pictures;
  if (!pictures.font()) std::fprintf(stderr, "no font found: the tiles are drawn without digits\n");

  bool ok = true;
  for (tq::IconState state : {tq::IconState::kIdle, tq::IconState::kRunning, tq::IconState::kOffline,
                              tq::IconState::kAttention}) {
    for (int size : tq::kPixmapSizes) {
      const std::string base = "icon-" + std::string(tq::icon_state_name(state)) + "-" + std::to_string(size);
      ok = write(dir / (base + ".png"), tq::coloured_icon(state, size)) && ok;
      ok = write(dir / (base + "-symbolic.png"), tq::tinted(tq::template_icon(state, size), {46, 52, 54})) && ok;
    }
  }
  for (int size : tq::kPixmapSizes) {
    ok = write(dir / ("tiles-" + std::to_string(size) + ".png"), row(pictures, size, {246, 245, 244}, false)) && ok;
    ok = write(dir / ("tiles-" + std::to_string(size) + "-dark.png"), row(pictures, size, {53, 53, 53}, true)) && ok;
  }
  std::printf("%s\n", dir.c_str());
  return ok ? 0 : 1;
}
