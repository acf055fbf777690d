#include <gtest/gtest.h>

#include "backend/linux/linux_appearance.h"

namespace tq {
namespace {

TEST(LinuxAppearanceTest, ColourSchemeDecidesAndTheThemeNameIsTheFallback) {
  struct Case {
    const char* scheme;
    const char* theme;
    bool dark;
  };
  const Case cases[] = {
      {"prefer-dark", "Adwaita", true},
      {"prefer-light", "Adwaita-dark", false},
      {"default", "Adwaita", false},
      {"default", "Adwaita-dark", true},
      {"default", "Yaru-Dark", true},
      {"", "Arc-Dark", true},  // older GNOME: no color-scheme key
      {"", "Breeze", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desktop_prefers_dark(c.scheme, c.theme), c.dark) << c.scheme << " / " << c.theme;
  }
}

// Whatever the machine has (a desktop, bare GSettings, no schema at all), the check
// answers without aborting or hanging.
TEST(LinuxAppearanceTest, AnswersOnThisMachineWithoutADesktop) {
  LinuxAppearance appearance;
  const bool first = appearance.is_dark();
  EXPECT_EQ(appearance.is_dark(), first);
}

}  // namespace
}  // namespace tq
