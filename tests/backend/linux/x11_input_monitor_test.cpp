#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <memory>

#include "backend/linux/x11_input_monitor.h"
#include "support/test_support.h"
#include "support/xvfb.h"
#include "util/log.h"

namespace tq {
namespace {

using namespace std::chrono_literals;

// Bounds the wait for the server to deliver events already sent; never reached when the
// backend works.
constexpr auto kSyncTimeout = 10s;

class X11InputMonitorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new test::XvfbServer; }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server_->ok()) << "Xvfb did not start"; }

  static test::XvfbServer::Output x(const std::vector<std::string>& argv) {
    auto out = server_->run(argv);
    EXPECT_EQ(out.status, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "");
    return out;
  }
  // Acts as the window manager, which Xvfb does not have.
  static void set_active_window(const std::string& id) {
    x({"xprop", "-root", "-f", "_NET_ACTIVE_WINDOW", "32x", "-set", "_NET_ACTIVE_WINDOW", id});
  }

  static test::XvfbServer* server_;
};
test::XvfbServer* X11InputMonitorTest::server_ = nullptr;

TEST_F(X11InputMonitorTest, KeysClicksScrollsAndMovesSentThroughXTestAreCounted) {
  X11InputMonitor monitor(server_->display());
  ASSERT_TRUE(monitor.available());
  ASSERT_TRUE(monitor.sync(kSyncTimeout));
  const InputCounters before = monitor.counters();

  std::vector<std::string> input = {"xdotool", "key", "a", "key", "b", "key", "Return",
                                    "mousemove_relative", "10", "12"};
  for (const char* button : {"1", "3", "2", "4", "5", "6", "7", "8"})
    input.insert(input.end(), {"mousedown", button, "mouseup", button});
  x(input);
  ASSERT_TRUE(monitor.sync(kSyncTimeout));
  const InputCounters after = monitor.counters();

  EXPECT_EQ(after.key_down - before.key_down, 3u);
  EXPECT_EQ(after.left_mouse_down - before.left_mouse_down, 1u);
  EXPECT_EQ(after.right_mouse_down - before.right_mouse_down, 1u);
  EXPECT_EQ(after.other_mouse_down - before.other_mouse_down, 2u);  // middle and button 8
  EXPECT_EQ(after.scroll_wheel - before.scroll_wheel, 4u);          // buttons 4 to 7
  EXPECT_GT(after.mouse_moved - before.mouse_moved, 0u);
  // The input just happened.
  const std::optional<double> idle = monitor.seconds_since_last_input();
  ASSERT_TRUE(idle);
  EXPECT_GE(*idle, 0.0);
  EXPECT_LT(*idle, 1.0);

  // Nothing sent: nothing counted.
  ASSERT_TRUE(monitor.sync(kSyncTimeout));
  EXPECT_EQ(monitor.counters(), after);
}

TEST_F(X11InputMonitorTest, FrontAppIsTheActiveWindowsClassOrItsProcessName) {
  X11InputMonitor monitor(server_->display());
  ASSERT_TRUE(monitor.available());
  set_active_window("0x0");
  EXPECT_EQ(monitor.front_app(), std::nullopt);

  const pid_t app = server_->start({"xmessage", "-name", "tqprobe", "probe"});
  ASSERT_GT(app, 0);
  const std::string found = x({"xdotool", "search", "--sync", "--classname", "tqprobe"}).out;
  const std::string window = found.substr(0, found.find('\n'));
  ASSERT_FALSE(window.empty());

  set_active_window(window);
  EXPECT_EQ(monitor.front_app(), "Xmessage");

  // A window without a class: the process behind its _NET_WM_PID names it.
  x({"xprop", "-id", window, "-remove", "WM_CLASS"});
  x({"xprop", "-id", window, "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID", std::to_string(app)});
  EXPECT_EQ(monitor.front_app(), "xmessage");

  // The active window vanished: no name, and no X error ends the process.
  test::stop_process(app);
  x({"xprop", "-root", "_NET_ACTIVE_WINDOW"});  // the server has seen the client go
  EXPECT_EQ(monitor.front_app(), std::nullopt);
  EXPECT_TRUE(monitor.available());
  set_active_window("0x0");
}

TEST_F(X11InputMonitorTest, WithoutADisplayItLogsOnceAndReportsNothing) {
  test::TempDir dir;
  ASSERT_TRUE(log::init(dir / "logs"));
  {
    X11InputMonitor monitor(test::unused_display());
    EXPECT_FALSE(monitor.available());
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(monitor.counters(), InputCounters{});
      EXPECT_EQ(monitor.seconds_since_last_input(), std::nullopt);  // unknown, not "just now"
      EXPECT_EQ(monitor.front_app(), std::nullopt);
    }
    EXPECT_FALSE(monitor.sync(1ms));
  }
  log::shutdown();
  const auto lines = test::read_lines(dir / "logs" / "agent.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[WARN] [tq_agent::tracker] no X display"), std::string::npos) << lines[0];
}

TEST_F(X11InputMonitorTest, ServerGoingAwayDoesNotEndTheProcess) {
  test::XvfbServer own;
  ASSERT_TRUE(own.ok());
  X11InputMonitor monitor(own.display());
  ASSERT_TRUE(monitor.available());
  own.run({"xdotool", "key", "a"});
  ASSERT_TRUE(monitor.sync(kSyncTimeout));
  const InputCounters seen = monitor.counters();
  EXPECT_EQ(seen.key_down, 1u);

  own.stop();
  EXPECT_FALSE(monitor.sync(kSyncTimeout));
  EXPECT_FALSE(monitor.available());
  EXPECT_EQ(monitor.counters(), seen);
  EXPECT_EQ(monitor.front_app(), std::nullopt);
  EXPECT_EQ(monitor.seconds_since_last_input(), std::nullopt);
}

}  // namespace
}  // namespace tq
