#include "tray/tray.h"

#include "util/log.h"

namespace tq {

void Tray::apply_image_and_tooltip(StatusItem& item, const Snapshot& s, int64_t now_ms) {
  const StatusImage image = title_image_.draw(s, now_ms, dark_mode_.is_dark());
  item.set_image(image.image, image.is_template);
  item.set_title(image.title);
  item.set_tooltip(tooltip_text(s, now_ms));
}

void Tray::refresh(StatusItem* item, const Snapshot& s) {
  if (!item) return;
  const int64_t now_ms = clock_.now_ms();
  apply_image_and_tooltip(*item, s, now_ms);
  if (auto error = item->set_menu(build_menu(s, now_ms))) {
    log::error(log::kTray, "menu build failed: {}", *error);
  }
}

void Tray::refresh_title(StatusItem* item, const Snapshot& s) {
  if (!item) return;
  apply_image_and_tooltip(*item, s, clock_.now_ms());
}

}  // namespace tq
