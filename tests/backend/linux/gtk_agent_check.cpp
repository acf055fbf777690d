// The agent itself on a desktop, as a person uses it: Xvfb, a private session bus with a
// keyring, a tray host and a notification service played by the test, and the development
// server. The test signs in by typing into the page, accepts the policy, starts a timer
// from the popover, stops it from the menu, starts one from the menu and quits through the
// dialog, checking each step on the server. Screenshots are saved for a person to look at.
// Then the window process: killed under an open popover, retired once idle, and back on
// the next click, while the agent keeps tracking.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "backend/linux/session_support.h"
#include "backend/linux/status_item_client.h"

namespace tq::session {
namespace {

using nlohmann::json;

const std::string kTitle = "Tessaro Dorvik";

// Keys and clicks go to the window under the pointer / with the X focus, as a person's do.
void click_at(const WindowGeometry& w, int x, int y) {
  run_tool({"xdotool", "windowfocus", "--sync", std::to_string(w.id)});
  run_tool({"xdotool", "mousemove", "--sync", std::to_string(w.x + x), std::to_string(w.y + y), "click", "1"});
}
void keys(const std::vector<std::string>& names) {
  std::vector<std::string> argv{"xdotool", "key", "--clearmodifiers"};
  argv.insert(argv.end(), names.begin(), names.end());
  run_tool(argv);
}
void type(const std::string& text) { run_tool({"xdotool", "type", "--delay", "5", text}); }
// Lets the page handle what came before.
void pause() { spin_until([] { return false; }, std::chrono::milliseconds(400)); }

class GtkAgent : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!HasFailure()) return;
    if (agent_) std::printf("agent output:\n%s", agent_->output().c_str());
    std::printf("agent log:\n%s", read_all(home_ + "/XDG_STATE_HOME/com.tessaro.dorvik/agent.log").c_str());
  }
  std::string home_ = fresh_dir("tq-gtk-agent-home");
  std::unique_ptr<AgentProcess> agent_;
};

TEST_F(GtkAgent, SignInAcceptStartFromThePopoverStopFromTheMenuAndQuit) {
  DevServer server(TQ_DEVSERVER, "tq-gtk-agent-server");
  ASSERT_FALSE(server.base_url().empty()) << server.output();
  WatcherStandIn watcher;
  NotificationsStandIn notifications;
  ASSERT_TRUE(watcher.owned());
  agent_ = std::make_unique<AgentProcess>(TQ_AGENT, home_, std::vector<std::string>{"TQ_TEST_API_BASE_URL=" + server.base_url()});

  // Signed out: the item registers and the main window opens on the sign-in page.
  ASSERT_TRUE(spin_until([&] { return !watcher.registrations().empty(); })) << "no status item";
  const std::string service = watcher.registrations()[0].sender;  // registered by its path
  const auto main = wait_window(kTitle, 460, 640);
  ASSERT_TRUE(main) << "no main window at start";
  EXPECT_TRUE(save_settled_screenshot(*main, screenshot_path(TQ_SCREENSHOT_DIR, "agent-sign-in.png")));

  // Sign in by typing: from a click on the page's empty top, Tab reaches the email field
  // first. Each field's text is replaced, so a repeated attempt types the same values.
  ASSERT_TRUE(spin_until([&] {
    click_at(*main, 20, 20);
    keys({"Tab", "ctrl+a"});
    type("member@dorvik.test");
    keys({"Tab", "ctrl+a"});
    type("demo-member");
    keys({"Return"});
    return spin_until([&] { return server.member_signed_in(); }, std::chrono::seconds(5));
  })) << "the sign-in never reached the server";

  // The policy: a click on the agreement's text ticks its box (the button is disabled
  // until then); Tab and Return accept. Ticking is not repeatable, so this runs once,
  // with pauses for the page.
  ASSERT_TRUE(save_settled_screenshot(*main, screenshot_path(TQ_SCREENSHOT_DIR, "agent-policy.png")));
  click_at(*main, 200, 536);
  pause();
  keys({"Tab"});
  pause();
  keys({"Return"});
  ASSERT_TRUE(spin_until([&] { return server.member_accepted_policy(); }, std::chrono::seconds(10)))
      << "the policy was never accepted";

  // Ready: the popover (opened by the agent, or by a click on the item). Tab and Return
  // on "Start…" open the project picker with its search focused; there a name and Return
  // start a timer on its single match. The same keys repeat until the server has the
  // entry.
  if (!spin_until(
          [] {
            const auto open = windows_titled(kTitle);
            return open.size() == 1 && open[0].width == 320;
          },
          std::chrono::seconds(10))) {
    run_tool({"xdotool", "mousemove", "1000", "300"});
    ASSERT_TRUE(activate(service, 1000, 30));
  }
  const auto popover = wait_window(kTitle, 320, 500);
  ASSERT_TRUE(popover) << "no popover";
  EXPECT_TRUE(save_settled_screenshot(*popover, screenshot_path(TQ_SCREENSHOT_DIR, "agent-popover-ready.png")));
  ASSERT_TRUE(spin_until([&] {
    run_tool({"xdotool", "windowfocus", "--sync", std::to_string(popover->id)});
    keys({"Tab", "Return"});
    pause();
    keys({"ctrl+a"});
    type("Website");
    keys({"Return"});
    pause();
    return spin_until([&] { return !server.member_entries().empty(); }, std::chrono::seconds(3));
  })) << "no timer started from the popover";
  auto entries = server.member_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["project_id"], "prj_000001");
  EXPECT_TRUE(entries[0]["ended_at"].is_null());
  if (auto open = wait_window(kTitle, 320, 500)) {
    pause();  // the running clock never lets the picture settle
    std::ofstream(screenshot_path(TQ_SCREENSHOT_DIR, "agent-popover-running.png"), std::ios::binary) << capture(*open);
  }

  // The menu follows: "Stop timer (…)" stops it on the server.
  Entry menu;
  ASSERT_TRUE(spin_until([&] {
    menu = menu_layout(service);
    return menu.children.size() > 2 && menu.children[2].label.rfind("Stop timer", 0) == 0;
  })) << "the menu never offered to stop";
  ASSERT_TRUE(click(service, menu, menu.children[2].label));
  ASSERT_TRUE(spin_until([&] {
    entries = server.member_entries();
    return entries.size() == 1 && !entries[0]["ended_at"].is_null();
  })) << "the stop never reached the server";

  // Start again from the menu's project list.
  ASSERT_TRUE(spin_until([&] {
    menu = menu_layout(service);
    return menu.children.size() > 2 && menu.children[2].label == "Start timer" && !menu.children[2].children.empty();
  })) << "the menu never offered to start";
  const Entry* website = find_containing(menu.children[2], "Website Redesign");
  ASSERT_NE(website, nullptr);
  ASSERT_TRUE(click(service, menu, website->label));
  ASSERT_TRUE(spin_until([&] {
    entries = server.member_entries();
    return entries.size() == 2 && entries[1]["ended_at"].is_null();
  })) << "no timer started from the menu";

  // Quit with the timer running (once the agent shows it: the server stores the entry
  // before the agent has its answer): the dialog's default button stops it and the agent
  // ends.
  ASSERT_TRUE(spin_until([&] {
    menu = menu_layout(service);
    return menu.children.size() > 2 && menu.children[2].label.rfind("Stop timer", 0) == 0;
  }));
  ASSERT_TRUE(click(service, menu, "Quit Tessaro Dorvik"));
  ASSERT_TRUE(spin_until([&] {
    for (const WindowGeometry& w : windows_titled(kTitle)) {
      if (w.width == 460 || w.width == 320) continue;
      run_tool({"xdotool", "windowfocus", "--sync", std::to_string(w.id)});
      keys({"Return"});
    }
    return spin_until([&] { return !agent_->running(); }, std::chrono::milliseconds(500));
  })) << "the agent did not quit";
  EXPECT_EQ(agent_->wait_exit(), 0);
  entries = server.member_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_FALSE(entries[1]["ended_at"].is_null()) << "quitting left the timer running\n" << server.output();
  EXPECT_TRUE(notifications.shown().empty() || notifications.shown()[0].summary == "Tessaro Dorvik");
}

TEST_F(GtkAgent, TheWindowProcessDiesOrRetiresAndTheNextClickBringsItBack) {
  DevServer server(TQ_DEVSERVER, "tq-gtk-agent-server");
  ASSERT_FALSE(server.base_url().empty()) << server.output();
  const std::string token = server.member_refresh_token();
  ASSERT_FALSE(token.empty()) << server.output();
  ASSERT_TRUE(store_refresh_token(token));
  WatcherStandIn watcher;
  NotificationsStandIn notifications;
  ASSERT_TRUE(watcher.owned());
  const std::string data = home_ + "/XDG_DATA_HOME/com.tessaro.dorvik";
  std::filesystem::create_directories(data);
  std::ofstream(data + "/settings.json") << json{{"autostart", false}, {"autostart_initialized", true},
                                                 {"menu_bar_seconds", true}, {"menu_bar_seconds_v2", true}}
                                                .dump();
  agent_ = std::make_unique<AgentProcess>(
      TQ_AGENT, home_,
      std::vector<std::string>{"TQ_TEST_API_BASE_URL=" + server.base_url(), "TQ_TEST_WINDOW_IDLE_SECONDS=2"});
  const std::string agent_pid = agent_->pid();
  const auto window_processes = [&] { return children_named(agent_pid, "tessaro-dorvik-windows"); };
  const auto log_has = [&](const std::string& text) {
    return read_all(home_ + "/XDG_STATE_HOME/com.tessaro.dorvik/agent.log").find(text) != std::string::npos;
  };

  // Signed in from the keyring: no window, no window process.
  ASSERT_TRUE(spin_until([&] { return !watcher.registrations().empty(); })) << "no status item";
  const std::string service = watcher.registrations()[0].sender;  // registered by its path
  Entry menu;
  ASSERT_TRUE(spin_until([&] {
    menu = menu_layout(service);
    return menu.children.size() > 2 && menu.children[2].label == "Start timer" && !menu.children[2].children.empty();
  })) << "never signed in";
  EXPECT_TRUE(window_processes().empty()) << "a window process with no window";
  const Entry* website = find_containing(menu.children[2], "Website Redesign");
  ASSERT_NE(website, nullptr);
  ASSERT_TRUE(click(service, menu, website->label));
  ASSERT_TRUE(spin_until([&] {
    const auto entries = server.member_entries();
    return entries.size() == 1 && entries[0]["ended_at"].is_null();
  })) << "no timer started from the menu";

  // The popover comes with a window process; killing it takes the popover away.
  run_tool({"xdotool", "mousemove", "1000", "300"});
  ASSERT_TRUE(activate(service, 1000, 30));
  ASSERT_TRUE(wait_window(kTitle, 320, 500)) << "no popover";
  ASSERT_EQ(window_processes().size(), 1u);
  const std::string first = window_processes()[0];
  ASSERT_EQ(kill(std::stoi(first), SIGKILL), 0);
  ASSERT_TRUE(spin_until([] { return windows_titled(kTitle).empty(); })) << "the popover outlived its process";
  ASSERT_TRUE(spin_until([&] { return log_has("window process dropped"); }));

  // The agent keeps tracking: the item's time goes on, the timer runs on the server.
  const std::string shown = string_property(service, "XAyatanaLabel");
  ASSERT_TRUE(spin_until([&] { return string_property(service, "XAyatanaLabel") != shown; }))
      << "the time stopped at " << shown;
  EXPECT_TRUE(agent_->running());
  EXPECT_TRUE(server.member_entries().at(0)["ended_at"].is_null());

  // The next click opens a fresh popover in a fresh process.
  ASSERT_TRUE(activate(service, 1000, 30));
  const auto popover = wait_window(kTitle, 320, 500);
  ASSERT_TRUE(popover) << "no popover after the crash";
  pause();  // the running clock never lets the picture settle
  std::ofstream(screenshot_path(TQ_SCREENSHOT_DIR, "agent-popover-after-crash.png"), std::ios::binary)
      << capture(*popover);
  ASSERT_EQ(window_processes().size(), 1u);
  EXPECT_NE(window_processes()[0], first);

  // Closed, it retires after its idle time (2 s in this build) and leaves nothing behind.
  ASSERT_TRUE(activate(service, 1000, 30));
  ASSERT_TRUE(spin_until([] { return windows_titled(kTitle).empty(); }));
  ASSERT_TRUE(spin_until([&] { return window_processes().empty(); })) << "the window process stayed";
  EXPECT_TRUE(log_has("window process retired after 2 s without a window"));
  EXPECT_TRUE(agent_->running());
  ASSERT_TRUE(activate(service, 1000, 30));
  EXPECT_TRUE(wait_window(kTitle, 320, 500)) << "no popover after the retirement";
}

}  // namespace
}  // namespace tq::session
