#include <gtest/gtest.h>

#include "menubar/tray_icons.h"
#include "platform/fake/fake_appearance.h"
#include "support/test_support.h"
#include "tray/tray.h"
#include "tray/tray_fixtures.h"
#include "util/log.h"
#include "util/virtual_clock.h"

namespace tq {
namespace {

class RecordingItem final : public StatusItem {
 public:
  void set_image(const RgbaImage& img, bool tmpl) override {
    image = img;
    is_template = tmpl;
    calls.push_back("image");
  }
  void set_title(const std::string& t) override {
    title = t;
    calls.push_back("title");
  }
  void set_tooltip(const std::string& t) override {
    tooltip = t;
    calls.push_back("tooltip");
  }
  std::optional<std::string> set_menu(const Menu& m) override {
    calls.push_back("menu");
    if (menu_error) return menu_error;
    menu = m;
    return std::nullopt;
  }
  RgbaImage image;
  bool is_template = true;
  std::string title = "stale";
  std::string tooltip;
  Menu menu;
  std::optional<std::string> menu_error;
  std::vector<std::string> calls;
};

class TrayTest : public ::testing::Test {
 protected:
  VirtualClock clock_{test::kNowMs};
  FakeAppearance appearance_;
  DarkMode dark_{appearance_};
  TitleImage title_{{"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"}};
  Tray tray_{clock_, title_, dark_};
};

TEST_F(TrayTest, FullRefreshSetsImageTooltipAndMenuFromTheSnapshot) {
  RecordingItem item;
  const Snapshot s = test::running_snapshot();
  tray_.refresh(&item, s);
  EXPECT_EQ(item.calls, (std::vector<std::string>{"image", "title", "tooltip", "menu"}));
  EXPECT_FALSE(item.is_template);
  EXPECT_EQ(item.title, "") << "the composed image replaces any text title";
  EXPECT_EQ(item.image, title_.draw(s, test::kNowMs, false).image);
  EXPECT_EQ(item.tooltip, "Tessaro Dorvik — Tracking Backend · 1:30");
  EXPECT_EQ(item.menu, build_menu(s, test::kNowMs));
}

TEST_F(TrayTest, TitleRefreshLeavesTheMenuAlone) {
  RecordingItem item;
  tray_.refresh_title(&item, test::ready_snapshot());
  EXPECT_EQ(item.calls, (std::vector<std::string>{"image", "title", "tooltip"}));
}

TEST_F(TrayTest, ThePillFollowsTheDarkModeCheck) {
  RecordingItem item;
  const Snapshot s = test::ready_snapshot();
  tray_.refresh_title(&item, s);
  EXPECT_EQ(item.image.at(60, 18)[0], title_geometry::kPillLight.r);
  appearance_.dark = true;
  tray_.refresh_title(&item, s);
  EXPECT_EQ(item.image.at(60, 18)[0], title_geometry::kPillLight.r) << "only a check changes the flag";
  dark_.check();
  tray_.refresh_title(&item, s);
  EXPECT_EQ(item.image.at(60, 18)[0], title_geometry::kPillDark.r);
}

TEST_F(TrayTest, AMenuTheShellCannotBuildIsLoggedAndTheImageStays) {
  test::TempDir dir;
  ASSERT_TRUE(log::init(dir.path()));
  RecordingItem item;
  item.menu_error = "dbusmenu refused the layout";
  tray_.refresh(&item, test::ready_snapshot());
  log::shutdown();
  EXPECT_EQ(item.image.width, 168);  // icon and pill with 03:49:00
  EXPECT_EQ(item.tooltip, "Tessaro Dorvik — Timer stopped");
  const auto lines = test::read_lines(dir / "agent.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(24), "[ERROR] [tq_agent::tray] menu build failed: dbusmenu refused the layout");
}

TEST_F(TrayTest, NoStatusItemMeansNothingToDo) {
  tray_.refresh(nullptr, test::ready_snapshot());
  tray_.refresh_title(nullptr, test::ready_snapshot());
}

}  // namespace
}  // namespace tq
