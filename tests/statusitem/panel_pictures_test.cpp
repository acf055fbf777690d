#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

#include "statusitem/panel_pictures.h"
#include "statusitem/panel_text.h"
#include "statusitem/tray_icons.h"
#include "statusitem/fixtures.h"
#include "support/test_support.h"

namespace tq {
namespace {

namespace c = panel_colours;
using test::kNowMs;
using Px = std::array<uint8_t, 4>;

const std::filesystem::path kCondensedBold = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf";
const std::filesystem::path kDejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

Px pixel(const RgbaImage& img, int x, int y) {
  const uint8_t* p = img.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}
Px opaque(Rgb colour) { return {colour.r, colour.g, colour.b, 255}; }

Snapshot running_for(int64_t seconds, bool with_seconds = true) {
  Snapshot s = test::running_snapshot();
  s.running->started_at_ms = kNowMs + s.server_offset_ms - seconds * 1000;
  s.settings.menu_bar_seconds = with_seconds;
  return s;
}

TEST(PanelTextTest, TheRunningTimeOrTodaysTotalInTheChosenFormat) {
  struct Case {
    const char* name;
    Snapshot s;
    std::optional<std::string> text;
    std::string guide;
  };
  Snapshot skewed = running_for(59);
  skewed.server_offset_ms = -3'600'000;  // the local clock runs an hour ahead of the server
  skewed.running->started_at_ms = kNowMs - 3'600'000 - 59'000;
  Snapshot ready = test::ready_snapshot();  // 3 h 49 min today, "Show seconds" on
  Snapshot ready_minutes = ready;
  ready_minutes.settings.menu_bar_seconds = false;
  Snapshot nothing_today = ready;
  nothing_today.today_seconds = 0;
  Snapshot zero_asked = nothing_today;
  zero_asked.settings.show_zero_when_stopped = true;  // no effect while text can be drawn
  Snapshot policy = ready;
  policy.phase = Phase::kNeedsPolicy;
  Snapshot recovery = ready;
  recovery.phase = Phase::kRecovery;
  recovery.recovery = RecoveryInfo{"e9", "Website", kNowMs - 60'000, 60, true};
  Snapshot signed_out;
  signed_out.phase = Phase::kSignedOut;
  signed_out.settings.show_zero_when_stopped = true;

  const Case cases[] = {
      {"running, seconds", running_for(100 * 3600), "100:00:00", "00:00:00"},
      {"running, minutes", running_for(100 * 3600, false), "100:00", "00:00"},
      {"running on a skewed clock", skewed, "00:00:59", "00:00:00"},
      {"running, start ahead of now", running_for(-30), "00:00:00", "00:00:00"},
      {"ready: today's total", ready, "03:49:00", "00:00:00"},
      {"ready: today's total, minutes", ready_minutes, "3:49", "00:00"},
      {"ready, nothing today", nothing_today, "00:00:00", "00:00:00"},
      {"ready, zero asked for", zero_asked, "00:00:00", "00:00:00"},
      {"policy to review: the icon alone", policy, std::nullopt, "00:00:00"},
      {"recovery: the icon alone", recovery, std::nullopt, "00:00:00"},
      {"signed out: the icon alone", signed_out, std::nullopt, "00:00:00"},
      {"loading", Snapshot{}, std::nullopt, "00:00:00"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(panel_text(k.s, kNowMs), k.text) << k.name;
    EXPECT_EQ(panel_text_guide(k.s), k.guide) << k.name;
  }
}

TEST(PanelTextTest, FieldsAreCutBeforeEachColon) {
  using F = std::vector<std::string>;
  EXPECT_EQ(time_fields("1:07:42"), (F{"1", ":07", ":42"}));
  EXPECT_EQ(time_fields("100:00:00"), (F{"100", ":00", ":00"}));
  EXPECT_EQ(time_fields("0:00"), (F{"0", ":00"}));
  EXPECT_EQ(time_fields("7"), (F{"7"}));
  EXPECT_EQ(time_fields(""), F{});
}

// The rounded rectangle against the sampling rule applied to every pixel.
TEST(RoundedRectTest, MatchesTheSamplingRuleEverywhere) {
  struct Box {
    double x0, y0, x1, y1, r;
  };
  for (const Box& b : {Box{0, 2, 22, 20, 4.4}, Box{40, 1, 116, 35, 8}, Box{1.5, 0.5, 9.5, 15.5, 3}}) {
    RgbaImage img = RgbaImage::transparent(120, 36);
    fill_rounded_rect(img, b.x0, b.y0, b.x1, b.y1, b.r, c::kPillLight);
    for (int y = 0; y < img.height; ++y) {
      for (int x = 0; x < img.width; ++x) {
        int inside = 0;
        for (int i = 0; i < 4; ++i) {
          for (int j = 0; j < 4; ++j) {
            const double sx = x + (j + 0.5) / 4, sy = y + (i + 0.5) / 4;
            if (sy < b.y0 || sy > b.y1 || sx < b.x0 || sx > b.x1) continue;
            const double dx = sx - std::clamp(sx, b.x0 + b.r, b.x1 - b.r);
            const double dy = sy - std::clamp(sy, b.y0 + b.r, b.y1 - b.r);
            inside += std::sqrt(dx * dx + dy * dy) <= b.r;
          }
        }
        RgbaImage expected = RgbaImage::transparent(1, 1);
        expected.blend(0, 0, c::kPillLight, inside / 16.0);
        ASSERT_EQ(pixel(img, x, y), pixel(expected, 0, 0)) << b.x0 << " at " << x << "," << y;
      }
    }
  }
}

class TimeTileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(pictures_.font(), nullptr) << kCondensedBold << " missing (scripts/setup.sh)"; }
  PanelPictures pictures_{{kCondensedBold}};
};

// The ink's extent: rows and columns of pixels clearly darker than the chip.
struct Ink {
  int left = 1 << 20, right = -1, top = 1 << 20, bottom = -1, full = 0;
};
Ink ink_of(const RgbaImage& img, Rgb ink) {
  Ink k;
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      const Px p = pixel(img, x, y);
      if (p == opaque(ink)) ++k.full;
      if (p[3] == 255 && p[0] < 180) {
        k.left = std::min(k.left, x);
        k.right = std::max(k.right, x);
        k.top = std::min(k.top, y);
        k.bottom = std::max(k.bottom, y);
      }
    }
  }
  return k;
}

TEST_F(TimeTileTest, DigitsFillTheSquareCentredOnTheChipInThePhasesInk) {
  struct Case {
    std::string field;
    int size;
    bool running;
  };
  const Case cases[] = {{":42", 22, true}, {":07", 24, false}, {"1", 32, true}, {"100", 16, true}, {":59", 96, true}};
  for (const Case& k : cases) {
    const RgbaImage img = draw_time_tile(pictures_.font(), k.field, k.size, k.running, false);
    ASSERT_EQ(img.width, k.size);
    ASSERT_EQ(img.height, k.size);
    const Rgb ink = k.running ? c::kTextRunning : c::kTextStopped;
    const Ink extent = ink_of(img, ink);
    const std::string what = k.field + " at " + std::to_string(k.size);
    EXPECT_GT(extent.full, k.size / 4) << what << ": fully covered pixels take the ink";
    // The digits are 0.55 of the square high, centred, and stay inside it.
    const int height = extent.bottom - extent.top + 1;
    EXPECT_NEAR(height, std::round(k.size * 0.55), 1.5) << what;
    EXPECT_NEAR((extent.top + extent.bottom) / 2.0, (k.size - 1) / 2.0, 1.0) << what;
    EXPECT_GE(extent.left, 1) << what;
    EXPECT_LE(extent.right, k.size - 2) << what;
    EXPECT_NEAR(extent.left, k.size - 1 - extent.right, std::max(1.5, k.size * 0.03)) << what << ": centred across";
  }
}

TEST_F(TimeTileTest, TheChipTakesThePanelsPillColourAndLeavesItsEdgesOpen) {
  for (bool dark : {false, true}) {
    const RgbaImage img = draw_time_tile(pictures_.font(), ":42", 24, true, dark);
    const Rgb pill = dark ? c::kPillDark : c::kPillLight;
    EXPECT_EQ(pixel(img, 0, 12), opaque(pill)) << dark << ": the chip reaches the left edge";
    EXPECT_EQ(pixel(img, 23, 12), opaque(pill)) << dark << ": and the right one";
    EXPECT_EQ(pixel(img, 12, 0)[3], 0) << dark << ": the panel shows above";
    EXPECT_EQ(pixel(img, 12, 23)[3], 0) << dark << ": and below";
    EXPECT_EQ(pixel(img, 0, 2)[3], 0) << dark << ": the corners are round";
  }
}

TEST_F(TimeTileTest, EachFieldLooksDifferentAndTheSameFieldTheSame) {
  const RgbaImage a = draw_time_tile(pictures_.font(), ":41", 22, true, false);
  const RgbaImage b = draw_time_tile(pictures_.font(), ":42", 22, true, false);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, draw_time_tile(pictures_.font(), ":41", 22, true, false));
}

TEST_F(TimeTileTest, EveryPixmapSizeIsDrawn) {
  const Pixmaps tile = pictures_.tile(":42", true, false);
  ASSERT_EQ(tile->size(), kTileSizes.size());
  for (size_t i = 0; i < kTileSizes.size(); ++i) EXPECT_EQ((*tile)[i].width, kTileSizes[i]);
  const Pixmaps icon = PanelPictures::icon(IconState::kAttention, false, {});
  ASSERT_EQ(icon->size(), kPixmapSizes.size());
  for (size_t i = 0; i < kPixmapSizes.size(); ++i) {
    EXPECT_EQ((*icon)[i], coloured_icon(IconState::kAttention, kPixmapSizes[i]));
  }
  const Pixmaps symbolic = PanelPictures::icon(IconState::kAttention, true, {238, 238, 236});
  EXPECT_EQ((*symbolic)[2], tinted(template_icon(IconState::kAttention, 24), {238, 238, 236}));
}

TEST(TimeTileFontTest, WithoutAFontOnlyTheChipIsDrawn) {
  test::TempDir dir;
  test::write_text(dir / "broken.ttf", "not a font at all");
  PanelPictures pictures({dir / "missing.ttf", dir / "broken.ttf"});
  EXPECT_EQ(pictures.font(), nullptr);
  const RgbaImage img = (*pictures.tile(":42", true, false))[2];
  RgbaImage chip = RgbaImage::transparent(24, 24);
  fill_rounded_rect(chip, 0, 2, 24, 22, 24 * 0.2, c::kPillLight);
  EXPECT_EQ(img, chip);
}

TEST(TimeTileFontTest, TheFirstCandidateThatParsesIsUsed) {
  test::TempDir dir;
  test::write_text(dir / "Menlo.ttc", std::string("\0\1\0\0garbage", 11));
  PanelPictures pictures({dir / "absent.ttf", dir / "Menlo.ttc", kDejaVuMono, kCondensedBold});
  ASSERT_NE(pictures.font(), nullptr);
  EXPECT_EQ(pictures.font()->path(), kDejaVuMono);
  EXPECT_NEAR(pictures.font()->ascent() - pictures.font()->descent(), 25.0, 1e-9);
}

TEST(TimeTileFontTest, RacingFirstDrawsShareOneFontAndAgree) {
  PanelPictures pictures({kCondensedBold});
  std::vector<RgbaImage> images(4);
  std::vector<TitleFont*> fonts(4);
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < images.size(); ++i) {
      threads.emplace_back([&, i] {
        for (int k = 0; k < 5; ++k) images[i] = (*pictures.tile(":42", true, false))[3];
        fonts[i] = pictures.font();
      });
    }
  }
  for (size_t i = 1; i < images.size(); ++i) {
    EXPECT_EQ(images[i], images[0]);
    EXPECT_EQ(fonts[i], fonts[0]);
  }
  EXPECT_NE(fonts[0], nullptr);
}

}  // namespace
}  // namespace tq
