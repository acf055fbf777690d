#include <gtest/gtest.h>

#include "statusitem/popover_toggle.h"
#include "util/virtual_clock.h"

namespace tq {
namespace {

class FakePopoverWindows final : public PopoverWindows {
 public:
  bool popover_exists() override { return open; }
  void present_popover() override {
    calls.push_back("show");
    open = true;
  }
  void destroy_popover() override {
    calls.push_back("destroy");
    open = false;
  }
  std::vector<std::string> take() { return std::exchange(calls, {}); }

  bool open = false;
  std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

class PopoverToggleTest : public ::testing::Test {
 protected:
  VirtualClock clock_{1'714'557'600'000};
  FakePopoverWindows windows_;
  PopoverToggle toggle_{clock_, windows_};
};

TEST_F(PopoverToggleTest, AClickOpensAndTheNextCloses) {
  toggle_.on_click();
  EXPECT_EQ(windows_.take(), (Calls{"show"}));
  toggle_.on_click();
  EXPECT_EQ(windows_.take(), (Calls{"destroy"}));
}

TEST_F(PopoverToggleTest, AClickRightAfterTheFocusLossThatClosedThePopoverDoesNotReopenIt) {
  toggle_.on_click();
  windows_.take();
  // Clicking the item takes focus from the popover, which closes just before the click.
  clock_.advance(Seconds(3));
  toggle_.on_focus_lost();
  EXPECT_EQ(toggle_.last_popover_close_ms(), clock_.now_ms());
  EXPECT_EQ(windows_.take(), (Calls{"destroy"}));
  clock_.advance(Millis(20));
  toggle_.on_click();
  EXPECT_TRUE(windows_.take().empty());
  clock_.advance(Millis(229));  // 249 ms after the close
  toggle_.on_click();
  EXPECT_TRUE(windows_.take().empty());
  clock_.advance(Millis(1));  // 250 ms: a fresh click opens it again
  toggle_.on_click();
  EXPECT_EQ(windows_.take(), (Calls{"show"}));
}

TEST_F(PopoverToggleTest, ClosingByClickOrRequestDoesNotArmTheGuard) {
  toggle_.on_click();
  toggle_.close();
  toggle_.on_click();
  EXPECT_EQ(windows_.take(), (Calls{"show", "destroy", "show"}));
  EXPECT_EQ(toggle_.last_popover_close_ms(), 0);
}

}  // namespace
}  // namespace tq
