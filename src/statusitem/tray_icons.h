#pragma once
// The status item's embedded artwork: per state a coloured picture and a
// black-on-transparent template, each rendered at every size panel hosts ask for. The
// images are decoded once, on first use, and kept for the life of the process; safe to
// call from any thread.

#include <array>
#include <span>

#include "statusitem/icon_state.h"
#include "util/embedded_file.h"
#include "util/rgba_image.h"

namespace tq {

// 16, 22, 24, 32 and 48 pixels (the usual panel icon sizes) and their doubles.
inline constexpr std::array<int, 8> kPixmapSizes = {16, 22, 24, 32, 44, 48, 64, 96};

// The state's picture at `size`, one of kPixmapSizes (any other size gives the nearest
// larger one, or the largest).
const RgbaImage& coloured_icon(IconState state, int size);
const RgbaImage& template_icon(IconState state, int size);

// The template's shape in `ink`: for hosts that show monochrome icons in their text colour.
RgbaImage tinted(const RgbaImage& mask, Rgb ink);

// The PNG files as compiled in ("running-22.png", "running-template-22.png", ...); generated.
std::span<const EmbeddedFile> tray_icon_files();

}  // namespace tq
