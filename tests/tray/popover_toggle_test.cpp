#include <gtest/gtest.h>

#include "support/test_support.h"
#include "tray/popover_toggle.h"
#include "util/log.h"
#include "util/virtual_clock.h"

namespace tq {
namespace {

using Kind = TrayMouseEvent::Kind;
using Button = TrayMouseEvent::Button;
using State = TrayMouseEvent::State;

class FakePopoverWindows final : public PopoverWindows {
 public:
  bool popover_exists() override { return open; }
  std::optional<std::string> create_popover() override {
    calls.push_back("create");
    if (fail_create) return "no display";
    open = true;
    return std::nullopt;
  }
  void move_popover(double x, double y) override {
    calls.push_back("move " + std::to_string(static_cast<int>(x)) + "," + std::to_string(static_cast<int>(y)));
  }
  void show_and_focus_popover() override { calls.push_back("show"); }
  void destroy_popover() override {
    calls.push_back("destroy");
    open = false;
  }
  std::vector<std::string> take() { return std::exchange(calls, {}); }

  bool open = false;
  bool fail_create = false;
  std::vector<std::string> calls;
};

constexpr ScreenRect kItem{1200, 0, 40, 24};

TrayMouseEvent event(Kind kind, Button button, State state, ScreenRect rect = kItem) {
  return TrayMouseEvent{kind, button, state, rect};
}
const TrayMouseEvent kLeftUp = event(Kind::kClick, Button::kLeft, State::kUp);

using Calls = std::vector<std::string>;

class PopoverToggleTest : public ::testing::Test {
 protected:
  VirtualClock clock_{1'714'557'600'000};
  FakePopoverWindows windows_;
  PopoverToggle toggle_{clock_, windows_};
};

TEST_F(PopoverToggleTest, OnlyALeftClickOnReleaseTogglesAndEveryOtherEventRecordsTheRectangle) {
  EXPECT_FALSE(toggle_.item_rect());
  const ScreenRect moved{900, 0, 30, 24};
  for (const TrayMouseEvent& e : {event(Kind::kEnter, Button::kLeft, State::kUp, moved),
                                  event(Kind::kMove, Button::kLeft, State::kUp, moved),
                                  event(Kind::kClick, Button::kLeft, State::kDown, moved),
                                  event(Kind::kClick, Button::kRight, State::kUp, moved),
                                  event(Kind::kClick, Button::kMiddle, State::kUp, moved),
                                  event(Kind::kLeave, Button::kLeft, State::kUp, moved)}) {
    toggle_.on_mouse_event(e);
  }
  EXPECT_EQ(toggle_.item_rect(), moved);
  EXPECT_TRUE(windows_.take().empty());

  // Opens centred under the item: x = 1200 + 20 - 160, top at the item's bottom.
  toggle_.on_mouse_event(kLeftUp);
  EXPECT_EQ(windows_.take(), (Calls{"create", "move 1060,24", "show"}));
  toggle_.on_mouse_event(kLeftUp);
  EXPECT_EQ(windows_.take(), (Calls{"destroy"}));
}

TEST_F(PopoverToggleTest, DoubleClicksAreIgnoredEntirely) {
  toggle_.on_mouse_event(event(Kind::kMove, Button::kLeft, State::kUp));
  toggle_.on_mouse_event(event(Kind::kDoubleClick, Button::kLeft, State::kUp, ScreenRect{1, 2, 3, 4}));
  EXPECT_EQ(toggle_.item_rect(), kItem);
  EXPECT_TRUE(windows_.take().empty());
  // The single clicks reported for the same double click act: open, then close.
  toggle_.on_mouse_event(kLeftUp);
  toggle_.on_mouse_event(event(Kind::kDoubleClick, Button::kLeft, State::kUp));
  toggle_.on_mouse_event(kLeftUp);
  EXPECT_EQ(windows_.take(), (Calls{"create", "move 1060,24", "show", "destroy"}));
}

TEST_F(PopoverToggleTest, AClickRightAfterTheFocusLossThatClosedThePopoverDoesNotReopenIt) {
  toggle_.on_mouse_event(kLeftUp);
  windows_.take();
  // Clicking the item takes focus from the popover, which closes just before the click.
  clock_.advance(Seconds(3));
  toggle_.on_focus_lost();
  EXPECT_EQ(toggle_.last_popover_close_ms(), clock_.now_ms());
  EXPECT_EQ(windows_.take(), (Calls{"destroy"}));
  clock_.advance(Millis(20));
  toggle_.on_mouse_event(kLeftUp);
  EXPECT_TRUE(windows_.take().empty());
  clock_.advance(Millis(229));  // 249 ms after the close
  toggle_.on_mouse_event(kLeftUp);
  EXPECT_TRUE(windows_.take().empty());
  clock_.advance(Millis(1));  // 250 ms: a fresh click opens it again
  toggle_.on_mouse_event(kLeftUp);
  EXPECT_EQ(windows_.take(), (Calls{"create", "move 1060,24", "show"}));
}

TEST_F(PopoverToggleTest, ClosingByClickOrRequestDoesNotArmTheGuard) {
  toggle_.on_mouse_event(kLeftUp);
  toggle_.close();
  toggle_.on_mouse_event(kLeftUp);
  EXPECT_EQ(windows_.take(), (Calls{"create", "move 1060,24", "show", "destroy", "create", "move 1060,24", "show"}));
  EXPECT_EQ(toggle_.last_popover_close_ms(), 0);
}

TEST_F(PopoverToggleTest, OpeningWithoutARectangleLeavesThePlacementToThePlatform) {
  toggle_.open();
  EXPECT_EQ(windows_.take(), (Calls{"create", "show"}));
}

TEST_F(PopoverToggleTest, AFailedBuildIsLoggedAndTheNextClickTriesAgain) {
  test::TempDir dir;
  ASSERT_TRUE(log::init(dir.path()));
  windows_.fail_create = true;
  toggle_.on_mouse_event(kLeftUp);
  EXPECT_EQ(windows_.take(), (Calls{"create"}));
  log::shutdown();
  const auto lines = test::read_lines(dir / "agent.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(24), "[ERROR] [tq_agent::tray] could not open popover");
  windows_.fail_create = false;
  toggle_.on_mouse_event(kLeftUp);
  EXPECT_EQ(windows_.take(), (Calls{"create", "move 1060,24", "show"}));
}

}  // namespace
}  // namespace tq
