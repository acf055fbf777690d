// The small pure parts of the Linux shell: popover placement, the state icons and their
// pixmap bytes, menu labels and the tooltip.

#include <gtest/gtest.h>

#include <set>

#include "platform/linux/popover_placement.h"
#include "platform/linux/state_icon.h"
#include "platform/linux/status_item_text.h"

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

TEST(StateIcon, OneColourPerStateOnATransparentSquare) {
  std::set<std::vector<uint8_t>> centres;
  for (const char* state : {"idle", "running", "offline", "attention"}) {
    const StateIcon icon = state_icon(state);
    ASSERT_EQ(icon.width, 32);
    ASSERT_EQ(icon.height, 32);
    ASSERT_EQ(icon.rgba.size(), 32u * 32u * 4u);
    EXPECT_EQ(icon.rgba[3], 0) << state << ": corners are transparent";
    const size_t centre = (16 * 32 + 16) * 4;
    EXPECT_EQ(icon.rgba[centre + 3], 255) << state;
    centres.insert({icon.rgba.begin() + centre, icon.rgba.begin() + centre + 3});
  }
  EXPECT_EQ(centres.size(), 4u) << "each state has its own colour";
  EXPECT_EQ(state_icon("something else").rgba, state_icon("idle").rgba);
}

TEST(StateIcon, PixmapBytesAreArgbInNetworkOrder) {
  StateIcon icon{2, 1, {0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0x00}};
  EXPECT_EQ(to_network_argb(icon), (std::vector<uint8_t>{0x44, 0x11, 0x22, 0x33, 0x00, 0xAA, 0xBB, 0xCC}));
}

TEST(StatusItem, MenuLabelsKeepTheirUnderscores) {
  EXPECT_EQ(dbusmenu_label("Alpha_Project"), "Alpha__Project");
  EXPECT_EQ(dbusmenu_label("__init__"), "____init____");
  EXPECT_EQ(dbusmenu_label("Stop timer (1:23)"), "Stop timer (1:23)");
}

TEST(StatusItem, TooltipTitleIsTheTimeWhenShown) {
  EXPECT_EQ(status_tooltip(std::string("1:23:45"), "Tessaro Dorvik — Tracking Web · 1:23"),
            std::make_pair(std::string("1:23:45"), std::string("Tessaro Dorvik — Tracking Web · 1:23")));
  EXPECT_EQ(status_tooltip(std::nullopt, "Tessaro Dorvik — Signed out"),
            std::make_pair(std::string("Tessaro Dorvik — Signed out"), std::string()));
  EXPECT_EQ(status_tooltip(std::string(), "Tessaro Dorvik — Timer stopped"),
            std::make_pair(std::string("Tessaro Dorvik — Timer stopped"), std::string()));
}

}  // namespace
}  // namespace tq
