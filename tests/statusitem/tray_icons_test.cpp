#include <gtest/gtest.h>

#include <cstdlib>

#include "statusitem/tray_icons.h"

namespace tq {
namespace {

constexpr IconState kStates[] = {IconState::kIdle, IconState::kRunning, IconState::kOffline,
                                 IconState::kAttention};

// Every embedded image decodes at its size; a broken build would show up here first.
TEST(TrayIconsTest, EveryStateAndVariantDecodesAtEverySize) {
  EXPECT_EQ(tray_icon_files().size(), 4u * 2u * kPixmapSizes.size());
  for (IconState s : kStates) {
    const std::string name(icon_state_name(s));
    for (int size : kPixmapSizes) {
      for (const std::string& file :
           {name + "-" + std::to_string(size) + ".png", name + "-template-" + std::to_string(size) + ".png"}) {
        auto decoded = decode_png(find_embedded(tray_icon_files(), file));
        ASSERT_TRUE(decoded) << file << ": " << decoded.error();
        EXPECT_EQ(decoded->width, size) << file;
        EXPECT_EQ(decoded->height, size) << file;
      }
      EXPECT_EQ(coloured_icon(s, size).width, size);
      EXPECT_EQ(template_icon(s, size).width, size);
    }
  }
  // A size between two drawn ones takes the next larger; beyond the largest, the largest.
  EXPECT_EQ(coloured_icon(IconState::kIdle, 20).width, 22);
  EXPECT_EQ(coloured_icon(IconState::kIdle, 200).width, 96);
}

// Template images are black; only their alpha carries the shape.
TEST(TrayIconsTest, TemplatesAreBlackOnTransparent) {
  for (IconState s : kStates) {
    const RgbaImage& img = template_icon(s, 48);
    int opaque = 0;
    for (int y = 0; y < img.height; ++y) {
      for (int x = 0; x < img.width; ++x) {
        const uint8_t* p = img.at(x, y);
        if (p[3] == 0) continue;
        EXPECT_EQ(p[0] + p[1] + p[2], 0) << icon_state_name(s) << " at " << x << "," << y;
        if (p[3] == 255) ++opaque;
      }
    }
    EXPECT_GT(opaque, 150) << icon_state_name(s);
  }
}

// The shapes tell the states apart, not only the colours: the running mark's centre is a
// hole, the offline one is an outline only, the crossed-out idle mark is struck through
// its centre, attention carries a dot at its lower right. Checked at the smallest size a
// panel uses, where a shape is hardest to keep, and at the largest.
TEST(TrayIconsTest, TemplateShapesDifferWhereTheyShould) {
  for (int size : {16, 96}) {
    auto alpha = [size](IconState s, double fx, double fy) {
      return template_icon(s, size).at(static_cast<int>(fx * size), static_cast<int>(fy * size))[3];
    };
    EXPECT_LT(alpha(IconState::kRunning, 0.5, 0.5), 64) << size;        // the hole in the inner hexagon
    EXPECT_GT(alpha(IconState::kRunning, 0.5, 0.32), 192) << size;      // the inner hexagon itself
    EXPECT_LT(alpha(IconState::kOffline, 0.5, 0.32), 64) << size;       // outline only
    EXPECT_GT(alpha(IconState::kIdle, 0.5, 0.5), 192) << size;          // the diagonal stroke
    EXPECT_GT(alpha(IconState::kAttention, 0.88, 0.86), 192) << size;   // the dot
    EXPECT_LT(alpha(IconState::kRunning, 0.88, 0.86), 64) << size;
  }
}

TEST(TrayIconsTest, ColouredStatesDifferInShapeAsWellAsColour) {
  for (int size : {22, 48}) {
    const auto at = [size](IconState s, double fx, double fy) {
      return coloured_icon(s, size).at(static_cast<int>(fx * size), static_cast<int>(fy * size));
    };
    // Attention: the red-orange dot at the lower right.
    const uint8_t* dot = at(IconState::kAttention, 0.83, 0.82);
    EXPECT_GT(dot[0], 200) << size;
    EXPECT_LT(dot[1], 110) << size;
    EXPECT_LT(dot[2], 80) << size;
    // Running and idle: gold against grey in the inner hexagon; both have the centre dot,
    // offline has none.
    const uint8_t* gold = at(IconState::kRunning, 0.5, 0.3);
    const uint8_t* grey = at(IconState::kIdle, 0.5, 0.3);
    EXPECT_GT(gold[0] - gold[2], 80) << size;
    EXPECT_LT(std::abs(grey[0] - grey[2]), 16) << size;
    EXPECT_LT(at(IconState::kRunning, 0.5, 0.5)[0], 60) << size;
    EXPECT_GT(at(IconState::kOffline, 0.5, 0.5)[0], 100) << size;
  }
}

TEST(TrayIconsTest, TintedTemplatesKeepTheShapeInTheInk) {
  const RgbaImage& mask = template_icon(IconState::kRunning, 24);
  const RgbaImage ink = tinted(mask, {238, 238, 236});
  ASSERT_EQ(ink.width, 24);
  for (size_t i = 0; i < mask.pixels.size(); i += 4) {
    ASSERT_EQ(ink.pixels[i + 3], mask.pixels[i + 3]);
    ASSERT_EQ(ink.pixels[i], 238);
  }
}

}  // namespace
}  // namespace tq
