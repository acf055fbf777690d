#pragma once
// Bringing the status item up to date from a snapshot: the drawn image (or the fallback
// icon and title), the tooltip and, on a full refresh, the menu. Main thread only.

#include <optional>
#include <string>

#include "menubar/dark_mode.h"
#include "menubar/rgba_image.h"
#include "menubar/title_image.h"
#include "tracker/snapshot.h"
#include "tray/menu_model.h"
#include "util/clock.h"

namespace tq {

// The shell's status item ("tq-tray"). Failures to set the image, template flag or title
// are the shell's to ignore.
class StatusItem {
 public:
  virtual ~StatusItem() = default;
  virtual void set_image(const RgbaImage& image, bool is_template) = 0;
  virtual void set_title(const std::string& title) = 0;  // empty clears it
  virtual void set_tooltip(const std::string& text) = 0;
  // Replaces the menu; on failure returns the error text and keeps the previous menu.
  virtual std::optional<std::string> set_menu(const Menu& menu) = 0;
};

class Tray {
 public:
  inline static const std::string kItemId = "tq-tray";

  Tray(Clock& clock, TitleImage& title_image, const DarkMode& dark_mode)
      : clock_(clock), title_image_(title_image), dark_mode_(dark_mode) {}

  // Image, tooltip and menu. `item` is null when the status item is not there (nothing
  // happens). A menu the shell cannot build is logged and the old one kept.
  void refresh(StatusItem* item, const Snapshot& s);
  // Image and tooltip only.
  void refresh_title(StatusItem* item, const Snapshot& s);

 private:
  void apply_image_and_tooltip(StatusItem& item, const Snapshot& s, int64_t now_ms);

  Clock& clock_;
  TitleImage& title_image_;
  const DarkMode& dark_mode_;
};

}  // namespace tq
