#pragma once
// The desktop's colour-scheme preference read through GSettings: GNOME's
// org.gnome.desktop.interface "color-scheme" ("prefer-dark"), falling back to whether the
// GTK theme's name marks it dark ("Adwaita-dark"). Without the schema (no GNOME settings
// installed) or with no settings backend the answer is light. Reading is local (dconf's
// database file), so it never waits on the session bus.

#include <string_view>

#include "platform/appearance.h"

namespace tq {

class LinuxAppearance final : public Appearance {
 public:
  bool is_dark() override;
};

// The decision on the two settings' values; an empty color_scheme means the key is absent.
bool desktop_prefers_dark(std::string_view color_scheme, std::string_view gtk_theme);

}  // namespace tq
