// The small pure parts of the Linux shell: popover placement, which panel hosts the status
// item, pixmap bytes, menu labels and the tooltip.

#include <gtest/gtest.h>

#include <set>

#include "backend/linux/panel_host.h"
#include "backend/linux/popover_placement.h"
#include "backend/linux/status_item_text.h"

namespace tq {
namespace {

TEST(PopoverPlacement, CentredOnTheClickAndKeptInsideTheWorkArea) {
  const ScreenRect screen{0, 0, 1920, 1080};
  const ScreenRect below_top_panel{0, 32, 1920, 1048};
  const ScreenRect above_bottom_panel{0, 0, 1920, 1040};
  struct Case {
    const char* what;
    std::optional<ScreenPoint> click;
    ScreenRect area;
    ScreenPoint at;
  };
  const Case cases[] = {
      {"top panel, middle", ScreenPoint{1000, 16}, below_top_panel, {840, 32}},
      {"top panel, right edge", ScreenPoint{1900, 16}, below_top_panel, {1600, 32}},
      {"top panel, left edge", ScreenPoint{10, 16}, below_top_panel, {0, 32}},
      {"point below the panel", ScreenPoint{1000, 40}, below_top_panel, {840, 40}},
      {"bottom panel: above the point", ScreenPoint{1000, 1060}, above_bottom_panel, {840, 540}},
      {"bottom panel, right corner", ScreenPoint{1915, 1075}, above_bottom_panel, {1600, 540}},
      {"no click: top right corner", std::nullopt, below_top_panel, {1600, 32}},
      {"second monitor to the right", ScreenPoint{3000, 10}, ScreenRect{1920, 0, 1280, 1024}, {2840, 10}},
      {"area smaller than the window", ScreenPoint{100, 10}, ScreenRect{0, 0, 200, 300}, {0, 0}},
      {"whole screen", ScreenPoint{1000, 30}, screen, {840, 30}},
  };
  for (const Case& c : cases) EXPECT_EQ(place_popover(c.click, 320, 500, c.area), c.at) << c.what;
}

TEST(StatusItem, PixmapBytesAreArgbInNetworkOrder) {
  RgbaImage image = RgbaImage::transparent(2, 1);
  image.pixels = {0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0x00};
  EXPECT_EQ(to_network_argb(image), (std::vector<uint8_t>{0x44, 0x11, 0x22, 0x33, 0x00, 0xAA, 0xBB, 0xCC}));
}

// The time goes into the label where the host draws one, otherwise into square tiles laid
// out in the host's order.
TEST(PanelHost, TheWatchersProcessThenTheDesktopTellWhetherTheLabelShows) {
  struct Case {
    const char* process;
    const char* desktop;
    const char* name;
    bool label;
    bool newest_first;
  };
  const Case cases[] = {
      {"panel-2-systray", "", "XFCE", false, true},
      {"panel-14-systray", "GNOME", "XFCE", false, true},
      {"xfce4-panel", "", "XFCE", false, true},
      {"lxqt-panel", "", "LXQt", false, false},
      {"gnome-shell", "", "GNOME Shell", true, false},
      {"budgie-panel", "", "Budgie", true, false},
      {"kded5", "KDE", "KDE Plasma", false, false},
      {"kded6", "", "KDE Plasma", false, false},
      {"swaybar", "sway", "swaybar", false, true},
      {"", "sway", "swaybar", false, true},
      {"waybar", "Hyprland", "waybar", false, false},
      {"", "ubuntu:GNOME", "GNOME Shell", true, false},
      {"", "Budgie:GNOME", "Budgie", true, false},
      {"", "XFCE", "XFCE", false, true},
      {"", "LXQt", "LXQt", false, false},
      {"some-tray", "X-Cinnamon", "unknown", true, false},
      {"", "", "unknown", true, false},
  };
  for (const Case& c : cases) {
    const PanelHost host = identify_panel_host(c.process, c.desktop);
    EXPECT_EQ(host.name, c.name) << c.process << " / " << c.desktop;
    EXPECT_EQ(host.shows_label, c.label) << c.process << " / " << c.desktop;
    EXPECT_EQ(host.newest_first, c.newest_first) << c.process << " / " << c.desktop;
  }
}

TEST(StatusItem, TheXfcePanelsWishesFromItsSettings) {
  using Props = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    Props properties;
    XfcePanelLook look;
  };
  const Case cases[] = {
      {"nothing set", {}, {false, false}},
      {"the tray asks for symbolic icons",
       {{"/plugins/plugin-2", "systray"}, {"/plugins/plugin-2/symbolic-icons", "true"}}, {true, false}},
      {"switched off", {{"/plugins/plugin-2", "systray"}, {"/plugins/plugin-2/symbolic-icons", "false"}}, {false, false}},
      {"another plugin's option of that name",
       {{"/plugins/plugin-1", "launcher"}, {"/plugins/plugin-1/symbolic-icons", "true"}}, {false, false}},
      {"a dark panel", {{"/panels/panel-1/dark-mode", "true"}, {"/panels/panel-2/dark-mode", "false"}}, {false, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(xfce_panel_look(c.properties), c.look) << c.what;
}

TEST(StatusItem, MenuLabelsKeepTheirUnderscores) {
  EXPECT_EQ(dbusmenu_label("Alpha_Project"), "Alpha__Project");
  EXPECT_EQ(dbusmenu_label("__init__"), "____init____");
  EXPECT_EQ(dbusmenu_label("Stop timer (1:23)"), "Stop timer (1:23)");
}

TEST(StatusItem, TooltipTitleIsTheTimeToTheMinuteWhenShown) {
  EXPECT_EQ(status_tooltip(std::string("1:23:45"), "Tessaro Dorvik — Tracking Web · 1:23"),
            std::make_pair(std::string("1:23"), std::string("Tessaro Dorvik — Tracking Web · 1:23")));
  EXPECT_EQ(status_tooltip(std::string("12:05"), "Tessaro Dorvik — Tracking Web · 12:05"),
            std::make_pair(std::string("12:05"), std::string("Tessaro Dorvik — Tracking Web · 12:05")));
  EXPECT_EQ(status_tooltip(std::nullopt, "Tessaro Dorvik — Signed out"),
            std::make_pair(std::string("Tessaro Dorvik — Signed out"), std::string()));
  EXPECT_EQ(status_tooltip(std::string(), "Tessaro Dorvik — Timer stopped"),
            std::make_pair(std::string("Tessaro Dorvik — Timer stopped"), std::string()));
}

}  // namespace
}  // namespace tq
