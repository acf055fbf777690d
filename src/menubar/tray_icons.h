#pragma once
// The status item's eight embedded icons: a coloured 32 x 32 set for the drawn title and a
// black-on-transparent 36 x 36 template set for the platform to tint. Each set is decoded
// once, on first use, and kept for the life of the process; safe to call from any thread.

#include <span>

#include "menubar/rgba_image.h"
#include "tray/icon_state.h"
#include "util/embedded_file.h"

namespace tq {

const RgbaImage& coloured_icon(IconState state);
const RgbaImage& template_icon(IconState state);

// The PNG files as compiled in ("running.png", "running-template.png", ...); generated.
std::span<const EmbeddedFile> tray_icon_files();

}  // namespace tq
