#pragma once
// The desktop's colour-scheme preference read through GSettings: GNOME's
// org.gnome.desktop.interface "color-scheme" ("prefer-dark"), falling back to whether the
// GTK theme's name marks it dark ("Adwaita-dark"). Without the schema (no GNOME settings
// installed) or with no settings backend the answer is light. Reading is local (dconf's
// database file), so it never waits on the session bus. Once watched, the answer is kept
// and renewed by the settings' change signal rather than read again.

#include <atomic>
#include <functional>
#include <string_view>

#include "platform/appearance.h"

namespace tq {

class LinuxAppearance final : public Appearance {
 public:
  LinuxAppearance() = default;
  ~LinuxAppearance() override;
  LinuxAppearance(const LinuxAppearance&) = delete;
  LinuxAppearance& operator=(const LinuxAppearance&) = delete;

  bool is_dark() override;
  void watch(std::function<void()> changed) override;

 private:
  void* settings_ = nullptr;  // the watched GSettings
  std::atomic<bool> watching_{false};
  std::atomic<bool> dark_{false};
  std::function<void()> changed_;
};

// The decision on the two settings' values; an empty color_scheme means the key is absent.
bool desktop_prefers_dark(std::string_view color_scheme, std::string_view gtk_theme);

}  // namespace tq
