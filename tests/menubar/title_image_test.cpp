#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

#include "menubar/title_image.h"
#include "menubar/tray_icons.h"
#include "support/test_support.h"
#include "tray/tray_fixtures.h"

namespace tq {
namespace {

namespace g = title_geometry;
using test::kNowMs;
using Px = std::array<uint8_t, 4>;

// DejaVu Sans Mono (fonts-dejavu-core): every digit and the colon advance 1233 of 2048
// units; ascender 1901, descender -483, so 25 px from ascent to descent puts 1233 units at
// 12.930 px and the baseline at (36 + 19.935 - 5.065) / 2 = 25.435.
const std::filesystem::path kDejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

Px pixel(const RgbaImage& img, int x, int y) {
  const uint8_t* p = img.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}
Px opaque(Rgb c) { return {c.r, c.g, c.b, 255}; }
constexpr Px kClear{0, 0, 0, 0};

Snapshot ready_with_seconds(bool seconds) {
  Snapshot s = test::ready_snapshot();
  s.settings.menu_bar_seconds = seconds;
  return s;
}

Snapshot running_for(int64_t seconds) {
  Snapshot s = test::running_snapshot();
  s.running->started_at_ms = kNowMs + s.server_offset_ms - seconds * 1000;
  return s;
}

class TitleImageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(title_.font(), nullptr) << kDejaVuMono << " missing (scripts/setup.sh)"; }
  TitleImage title_{{kDejaVuMono}};
};

TEST(TitleTextTest, ElapsedOnServerTimeOrTodaysTotalInTheChosenFormat) {
  struct Case {
    const char* name;
    Snapshot s;
    std::optional<std::string> text;
  };
  Snapshot skewed = running_for(59);
  skewed.server_offset_ms = -3'600'000;  // the local clock runs an hour ahead of the server
  skewed.running->started_at_ms = kNowMs - 3'600'000 - 59'000;
  Snapshot future = running_for(-30);
  Snapshot minutes_only = running_for(100 * 3600);
  minutes_only.settings.menu_bar_seconds = false;
  Snapshot signed_out;
  signed_out.phase = Phase::kSignedOut;
  signed_out.settings.show_zero_when_stopped = true;
  Snapshot policy = test::ready_snapshot();
  policy.phase = Phase::kNeedsPolicy;
  Snapshot recovery = test::ready_snapshot();
  recovery.phase = Phase::kRecovery;
  Snapshot ready_no_user = test::ready_snapshot();
  ready_no_user.user.reset();
  Snapshot nothing_today = ready_with_seconds(false);
  nothing_today.today_seconds = 0;

  const Case cases[] = {
      {"ready, minutes", ready_with_seconds(false), "3:49"},
      {"ready, seconds", ready_with_seconds(true), "03:49:00"},
      {"ready, nothing today", nothing_today, "0:00"},
      {"running, seconds", running_for(100 * 3600), "100:00:00"},
      {"running, minutes", minutes_only, "100:00"},
      {"running on a skewed clock", skewed, "00:00:59"},
      {"running, start ahead of now", future, "00:00:00"},
      {"signed out", signed_out, std::nullopt},
      {"loading", Snapshot{}, std::nullopt},
      {"policy", policy, std::nullopt},
      {"recovery", recovery, std::nullopt},
      {"ready without user", ready_no_user, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(title_text(c.s, kNowMs), c.text) << c.name;
}

TEST_F(TitleImageTest, WithoutTextOnlyTheColouredIconIsDrawn) {
  Snapshot s;
  s.phase = Phase::kSignedOut;
  const StatusImage out = title_.draw(s, kNowMs, false);
  EXPECT_FALSE(out.is_template);
  EXPECT_EQ(out.title, "");
  ASSERT_EQ(out.image.width, 32);
  ASSERT_EQ(out.image.height, 36);
  const RgbaImage& icon = coloured_icon(IconState::kIdle);
  for (int y = 0; y < 36; ++y) {
    for (int x = 0; x < 32; ++x) {
      const Px expected = (y >= 2 && y < 34) ? pixel(icon, x, y - 2) : kClear;
      ASSERT_EQ(pixel(out.image, x, y), expected) << x << "," << y;
    }
  }
}

TEST_F(TitleImageTest, ImageWidthFitsTheText) {
  // 40 + ceil(n * 12.930 + 24).
  EXPECT_EQ(title_.draw(ready_with_seconds(false), kNowMs, false).image.width, 40 + 76);
  EXPECT_EQ(title_.draw(ready_with_seconds(true), kNowMs, false).image.width, 40 + 128);
  EXPECT_EQ(title_.draw(running_for(100 * 3600), kNowMs, false).image.width, 40 + 141);
  for (const Snapshot& s : {ready_with_seconds(false), running_for(100 * 3600)}) {
    EXPECT_EQ(title_.draw(s, kNowMs, false).image.height, 36);
  }
}

TEST_F(TitleImageTest, PillColourAndCoverage) {
  for (bool dark : {false, true}) {
    const Rgb pill = dark ? g::kPillDark : g::kPillLight;
    const RgbaImage img = title_.draw(ready_with_seconds(false), kNowMs, dark).image;
    const int w = img.width;
    struct Case {
      int x, y;
      Px px;
    };
    const Case cases[] = {
        {40, 18, opaque(pill)},        // left edge, straight part
        {w - 1, 18, opaque(pill)},     // right edge
        {60, 1, opaque(pill)},         // top row, straight part
        {60, 34, opaque(pill)},        // bottom row, straight part
        {60, 0, kClear},               // above the pill
        {60, 35, kClear},              // below the pill
        {36, 18, kClear},              // the gap between icon and pill
        {40, 1, kClear},               // outside the rounded corner
        {41, 2, kClear},
        {42, 4, opaque(pill)},         // inside the corner arc
        {41, 4, {pill.r, pill.g, pill.b, 143}},   // 9 of 16 samples inside
        {w - 2, 4, {pill.r, pill.g, pill.b, 143}},  // the mirrored corner
    };
    for (const Case& c : cases) {
      EXPECT_EQ(pixel(img, c.x, c.y), c.px) << "dark " << dark << " at " << c.x << "," << c.y;
    }
  }
}

// The pill against the sampling rule applied to every pixel, for a few widths.
TEST(TitlePillTest, MatchesTheSamplingRuleEverywhere) {
  for (int width : {41, 50, 56, 64, 116, 181}) {
    RgbaImage img = RgbaImage::transparent(width, 36);
    draw_title_pill(img, g::kPillLight);
    const double w = width;
    for (int y = 0; y < 36; ++y) {
      for (int x = 0; x < width; ++x) {
        int inside = 0;
        if (y >= 1 && y <= 34 && x >= 40) {
          for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
              const double sx = x + (j + 0.5) / 4, sy = y + (i + 0.5) / 4;
              if (sy < 1 || sy > 35 || sx < 40 || sx > w) continue;
              const double dx = sx - std::clamp(sx, 48.0, w - 8), dy = sy - std::clamp(sy, 9.0, 27.0);
              inside += std::sqrt(dx * dx + dy * dy) <= 8;
            }
          }
        }
        RgbaImage expected = RgbaImage::transparent(1, 1);
        expected.blend(0, 0, g::kPillLight, inside / 16.0);
        ASSERT_EQ(pixel(img, x, y), pixel(expected, 0, 0)) << "width " << width << " at " << x << "," << y;
      }
    }
  }
}

TEST_F(TitleImageTest, TextIsInkedByPhaseOnTheCentredBaseline) {
  struct Case {
    Snapshot s;
    Rgb ink, other;
  };
  const Case cases[] = {{running_for(100 * 3600), g::kTextRunning, g::kTextStopped},
                        {ready_with_seconds(true), g::kTextStopped, g::kTextRunning}};
  for (const Case& c : cases) {
    const RgbaImage img = title_.draw(c.s, kNowMs, false).image;
    int full = 0, wrong = 0, top = 36, bottom = -1, left = img.width;
    for (int y = 0; y < img.height; ++y) {
      for (int x = g::kPillLeft; x < img.width; ++x) {
        const Px p = pixel(img, x, y);
        if (p == opaque(c.ink)) ++full;
        if (p == opaque(c.other)) ++wrong;
        // Ink: an opaque pixel darker than the pill.
        if (p[3] == 255 && p[0] < g::kPillLight.r - 10) {
          top = std::min(top, y);
          bottom = std::max(bottom, y);
          left = std::min(left, x);
        }
      }
    }
    EXPECT_GT(full, 20) << "fully covered pixels take the text colour";
    EXPECT_EQ(wrong, 0);
    // Digits reach from 1520 units above the baseline to 29 below: rows 9.5 to 25.7.
    EXPECT_EQ(top, 9);
    EXPECT_EQ(bottom, 25);
    EXPECT_GE(left, 52) << "the pen starts at x = 52";
    EXPECT_LE(left, 54);
  }
}

TEST_F(TitleImageTest, ColouredIconFollowsTheState) {
  Snapshot offline = running_for(60);
  offline.online = false;
  Snapshot attention = running_for(60);
  attention.screen_permission = false;
  const std::pair<Snapshot, IconState> cases[] = {{running_for(60), IconState::kRunning},
                                                  {offline, IconState::kOffline},
                                                  {attention, IconState::kAttention},
                                                  {ready_with_seconds(false), IconState::kIdle}};
  for (const auto& [s, state] : cases) {
    const RgbaImage img = title_.draw(s, kNowMs, false).image;
    const RgbaImage& icon = coloured_icon(state);
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) ASSERT_EQ(pixel(img, x, y + 2), pixel(icon, x, y)) << icon_state_name(state);
    }
  }
}

TEST(TitleImageFallbackTest, WithoutAFontTheTemplateIconAndATextTitleAreUsed) {
  test::TempDir dir;
  test::write_text(dir / "broken.ttf", "not a font at all");
  TitleImage title({dir / "missing.ttf", dir / "broken.ttf"});
  EXPECT_EQ(title.font(), nullptr);

  Snapshot zero = ready_with_seconds(true);
  zero.settings.show_zero_when_stopped = true;
  Snapshot zero_signed_out = zero;
  zero_signed_out.user.reset();
  zero_signed_out.phase = Phase::kSignedOut;
  Snapshot offline = running_for(3 * 3600 + 7);
  offline.online = false;
  struct Case {
    const char* name;
    Snapshot s;
    IconState icon;
    std::string title;
  };
  const Case cases[] = {
      {"running", running_for(3 * 3600 + 7), IconState::kRunning, "03:00:07"},
      {"running offline", offline, IconState::kOffline, "03:00:07"},
      {"ready", ready_with_seconds(true), IconState::kIdle, ""},
      {"ready, zero when stopped", zero, IconState::kIdle, "0:00"},
  };
  for (const Case& c : cases) {
    const StatusImage out = title.draw(c.s, kNowMs, false);
    EXPECT_TRUE(out.is_template) << c.name;
    EXPECT_EQ(out.image, template_icon(c.icon)) << c.name;
    EXPECT_EQ(out.title, c.title) << c.name;
  }
  // No text at all: the composed icon-only image, font or not.
  const StatusImage icon_only = title.draw(zero_signed_out, kNowMs, false);
  EXPECT_FALSE(icon_only.is_template);
  EXPECT_EQ(icon_only.image.width, 32);
  EXPECT_EQ(icon_only.title, "");
}

TEST(TitleImageFontTest, TheFirstCandidateThatParsesIsUsed) {
  test::TempDir dir;
  test::write_text(dir / "Menlo.ttc", std::string("\0\1\0\0garbage", 11));
  TitleImage title({dir / "absent.ttf", dir / "Menlo.ttc", kDejaVuMono, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"});
  ASSERT_NE(title.font(), nullptr);
  EXPECT_EQ(title.font()->path(), kDejaVuMono);
  EXPECT_NEAR(title.font()->ascent() - title.font()->descent(), 25.0, 1e-9);
}

TEST(TitleImageFontTest, RacingFirstDrawsShareOneFontAndAgree) {
  TitleImage title({kDejaVuMono});
  const Snapshot s = running_for(100 * 3600);
  std::vector<RgbaImage> images(4);
  std::vector<TitleFont*> fonts(4);
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < images.size(); ++i) {
      threads.emplace_back([&, i] {
        for (int k = 0; k < 5; ++k) images[i] = title.draw(s, kNowMs, false).image;
        fonts[i] = title.font();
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
