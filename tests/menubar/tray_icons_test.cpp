#include <gtest/gtest.h>

#include "menubar/tray_icons.h"

namespace tq {
namespace {

constexpr IconState kStates[] = {IconState::kIdle, IconState::kRunning, IconState::kOffline,
                                 IconState::kAttention};

// Every embedded image decodes at its size; a broken build would show up here first.
TEST(TrayIconsTest, AllEightDecodeAtTheirSizes) {
  EXPECT_EQ(tray_icon_files().size(), 8u);
  for (IconState s : kStates) {
    const std::string name(icon_state_name(s));
    for (const auto& [file, size] : {std::pair{name + ".png", 32}, {name + "-template.png", 36}}) {
      auto decoded = decode_png(find_embedded(tray_icon_files(), file));
      ASSERT_TRUE(decoded) << file << ": " << decoded.error();
      EXPECT_EQ(decoded->width, size) << file;
      EXPECT_EQ(decoded->height, size) << file;
    }
    EXPECT_EQ(coloured_icon(s).width, 32);
    EXPECT_EQ(template_icon(s).width, 36);
  }
}

// Template images are black; only their alpha carries the shape.
TEST(TrayIconsTest, TemplatesAreBlackOnTransparent) {
  for (IconState s : kStates) {
    const RgbaImage& img = template_icon(s);
    int opaque = 0;
    for (int y = 0; y < img.height; ++y) {
      for (int x = 0; x < img.width; ++x) {
        const uint8_t* p = img.at(x, y);
        if (p[3] == 0) continue;
        EXPECT_EQ(p[0] + p[1] + p[2], 0) << icon_state_name(s) << " at " << x << "," << y;
        if (p[3] == 255) ++opaque;
      }
    }
    EXPECT_GT(opaque, 100) << icon_state_name(s);
  }
}

// The shapes tell the states apart: the running mark's centre is a hole, the offline one
// is an outline only, the crossed-out idle mark is struck through its centre.
TEST(TrayIconsTest, TemplateShapesDifferWhereTheyShould) {
  auto alpha = [](IconState s, int x, int y) { return template_icon(s).at(x, y)[3]; };
  EXPECT_EQ(alpha(IconState::kRunning, 18, 18), 0);        // the hole in the inner hexagon
  EXPECT_EQ(alpha(IconState::kRunning, 18, 12), 255);      // the inner hexagon itself
  EXPECT_EQ(alpha(IconState::kOffline, 18, 12), 0);        // outline only
  EXPECT_EQ(alpha(IconState::kIdle, 18, 18), 255);         // the diagonal stroke
  EXPECT_EQ(alpha(IconState::kAttention, 32, 32), 255);    // the dot at the lower right
  EXPECT_EQ(alpha(IconState::kRunning, 32, 32), 0);
}

TEST(TrayIconsTest, ColouredAttentionCarriesTheRedOrangeDot) {
  const uint8_t* dot = coloured_icon(IconState::kAttention).at(26, 26);
  EXPECT_EQ(dot[0], 0xe6);
  EXPECT_EQ(dot[1], 0x50);
  EXPECT_EQ(dot[2], 0x28);
  EXPECT_EQ(dot[3], 255);
  // Running and idle differ in the inner hexagon (gold against grey), not in the outline.
  const uint8_t* gold = coloured_icon(IconState::kRunning).at(16, 10);
  const uint8_t* grey = coloured_icon(IconState::kIdle).at(16, 10);
  EXPECT_GT(gold[0] - gold[2], 80);
  EXPECT_LT(std::abs(grey[0] - grey[2]), 16);
}

}  // namespace
}  // namespace tq
