// The GTK desktop in a real session: an X server (Xvfb) and a private session bus, both
// set up by run_gtk_session.sh. The test plays the tray host (it owns the
// StatusNotifierWatcher) and the notification service, starts the stand-in agent, and
// drives it the way a desktop would: D-Bus calls on the status item and its menu, a second
// launch, focus moving away, keys. Screenshots of the windows are saved for a person to
// look at.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "backend/linux/session_support.h"
#include "backend/linux/status_item_client.h"

namespace tq::session {
namespace {

const std::string kTitle = "Tessaro Dorvik";

std::string root_window_id() {
  const auto info = run_tool({"xwininfo", "-root"});
  if (!info) return "";
  const auto at = info->find("Window id: ");
  if (at == std::string::npos) return "";
  return info->substr(at + 11, info->find(' ', at + 11) - (at + 11));
}

// The X properties a window manager reads from a window.
std::string window_properties(unsigned long id) {
  return run_tool({"xprop", "-id", std::to_string(id), "_NET_WM_STATE", "WM_NORMAL_HINTS", "_MOTIF_WM_HINTS"})
      .value_or("");
}

// A default browser for https links that writes each URL it is given to `log`.
void install_test_browser(const std::string& home, const std::string& log) {
  const std::string script = home + "/browser.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << log << "\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(home + "/XDG_DATA_HOME/applications");
  std::ofstream(home + "/XDG_DATA_HOME/applications/tq-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script
      << " %u\nMimeType=x-scheme-handler/https;\n";
  std::filesystem::create_directories(home + "/XDG_CONFIG_HOME");
  std::ofstream(home + "/XDG_CONFIG_HOME/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=tq-test-browser.desktop\n";
}

class GtkSession : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure() && agent_) std::printf("agent output:\n%s", agent_->output().c_str());
  }
  std::unique_ptr<AgentProcess> agent_;
};

std::vector<std::string> log_lines_containing(const std::string& home, const std::string& text) {
  std::vector<std::string> found;
  std::ifstream in(home + "/XDG_STATE_HOME/com.tessaro.dorvik/agent.log");
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

TEST_F(GtkSession, StatusItemPopoverMenuSecondLaunchAndQuit) {
  WatcherStandIn watcher;
  NotificationsStandIn notifications;
  ASSERT_TRUE(watcher.owned());
  ASSERT_TRUE(notifications.owned());
  const std::string home = fresh_dir("tq-gtk-session-main");
  const std::string opened = home + "/opened.txt";
  install_test_browser(home, opened);
  agent_ = std::make_unique<AgentProcess>(TQ_STANDIN_AGENT, home);
  auto& agent = *agent_;

  // Start: set-up runs once, no window is open, the item registers with the watcher.
  ASSERT_TRUE(agent.wait_line("setup"));
  ASSERT_TRUE(spin_until([&] { return !watcher.registrations().empty(); })) << "no RegisterStatusNotifierItem";
  // Registered by its path from the connection that owns the item's bus name, so the host
  // never has to look the name up.
  EXPECT_EQ(watcher.registrations()[0].service, "/StatusNotifierItem");
  const std::string service = watcher.registrations()[0].sender;
  const std::string name = agent_status_item();
  EXPECT_EQ(name.rfind("org.kde.StatusNotifierItem-", 0), 0u) << name;
  GVariant* owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                         g_variant_new("(s)", name.c_str()));
  ASSERT_NE(owner, nullptr);
  const char* owner_name = nullptr;
  g_variant_get(owner, "(&s)", &owner_name);
  EXPECT_EQ(owner_name, service);
  g_variant_unref(owner);
  EXPECT_TRUE(windows_titled(kTitle).empty());

  // The item's properties as a host reads them.
  EXPECT_EQ(string_property(service, "Category"), "ApplicationStatus");
  EXPECT_EQ(string_property(service, "Id"), "tq-tray");
  EXPECT_EQ(string_property(service, "Title"), "Tessaro Dorvik");
  EXPECT_EQ(string_property(service, "Status"), "Active");
  EXPECT_EQ(string_property(service, "Menu"), kMenuPath);
  EXPECT_EQ(string_property(service, "XAyatanaLabel"), "");
  EXPECT_EQ(tooltip(service), std::make_pair(std::string("Tessaro Dorvik — Timer stopped"), std::string()));
  // Once the host has read the picture, the bus's own thread answers its reads; the
  // answers stay the same, and a property the item lacks is still refused.
  const std::map<std::string, std::string> first_read = all_properties(service);
  EXPECT_EQ(first_read.size(), 19u);
  EXPECT_EQ(all_properties(service), first_read);
  EXPECT_EQ(property(service, "NoSuchProperty"), nullptr);
  const Pixmap idle = icon_pixmap(service);
  EXPECT_EQ(idle.sizes, 8u) << "16, 22, 24, 32 and 48 px and their doubles";
  EXPECT_EQ(idle.width, 16);
  EXPECT_EQ(idle.height, 16);
  EXPECT_EQ(idle.bytes, 16u * 16u * 4u);
  EXPECT_EQ(idle.centre[0], 255) << "opaque centre, alpha first";

  // The menu: the shell's own entry and a separator, then the app's entries as given.
  Entry menu = menu_layout(service);
  ASSERT_GE(menu.children.size(), 5u);
  EXPECT_EQ(menu.children[0].label, "Open Tessaro Dorvik");
  EXPECT_EQ(menu.children[1].type, "separator");
  const Entry& start = menu.children[2];
  EXPECT_EQ(start.label, "Start timer");
  EXPECT_TRUE(start.submenu);
  ASSERT_EQ(start.children.size(), 2u);
  EXPECT_EQ(start.children[0].label, "★ Alpha__Project") << "underscores are doubled so none becomes an access key";
  EXPECT_EQ(menu.children[3].type, "separator");
  EXPECT_EQ(menu.children[4].label, "Connecting…");
  EXPECT_FALSE(menu.children[4].enabled);

  // Activate opens the popover at the click, and its page boots through the bridge. The
  // pointer rests where the popover appears, which makes X report the focus twice.
  ASSERT_TRUE(run_tool({"xdotool", "mousemove", "1000", "300"}));
  ASSERT_TRUE(activate(service, 1000, 30));
  ASSERT_TRUE(agent.wait_line("tray activate 1000 30"));
  ASSERT_TRUE(agent.wait_line("popover open=1"));
  ASSERT_TRUE(agent.wait_line("command get_snapshot"));
  // The page works in WebKit's sandbox wherever bubblewrap can make the namespaces it
  // needs (as on the machines the tests run on); elsewhere the window process says why
  // it runs without.
  const bool sandbox_here = run_tool({"bwrap", "--ro-bind", "/", "/", "--unshare-all", "--proc", "/proc", "--dev",
                                      "/dev", "--die-with-parent", "true"})
                                .has_value();
  const auto sandbox = log_lines_containing(home, "WebKit's sandbox");
  ASSERT_EQ(sandbox.size(), 1u);
  EXPECT_NE(sandbox[0].find(sandbox_here ? "the page runs in WebKit's sandbox"
                                         : "the page runs without WebKit's sandbox: "),
            std::string::npos)
      << sandbox[0];
  const auto popover = wait_window(kTitle, 320, 500);
  ASSERT_TRUE(popover) << "no 320x500 popover";
  EXPECT_EQ(popover->x, 1000 - 160);
  EXPECT_EQ(popover->y, 30);
  const std::string popover_props = window_properties(popover->id);
  EXPECT_NE(popover_props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << popover_props;
  EXPECT_NE(popover_props.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << popover_props;
  EXPECT_NE(popover_props.find("program specified maximum size: 320 by 500"), std::string::npos) << popover_props;
  EXPECT_NE(popover_props.find("0x2, 0x0, 0x0"), std::string::npos) << "no decorations: " << popover_props;
  EXPECT_TRUE(save_settled_screenshot(*popover, screenshot_path(TQ_SCREENSHOT_DIR, "popover.png")));

  EXPECT_FALSE(agent.has_line("popover focus lost")) << "the popover closed by itself";

  // Focus moving elsewhere closes the popover, which reports it.
  ASSERT_TRUE(run_tool({"xdotool", "mousemove", "5", "795"}));
  ASSERT_FALSE(root_window_id().empty());
  ASSERT_TRUE(run_tool({"xdotool", "windowfocus", root_window_id()}));
  ASSERT_TRUE(agent.wait_line("popover focus lost open=0"));
  EXPECT_TRUE(spin_until([] { return windows_titled(kTitle).empty(); }));

  // A second launch hands over and exits; the running agent shows its popover again.
  {
    AgentProcess second(TQ_STANDIN_AGENT, fresh_dir("tq-gtk-session-second"));
    EXPECT_EQ(second.wait_exit(), 0) << second.output();
    for (const auto& line : second.lines()) EXPECT_NE(line, "setup") << "the second launch built an app";
  }
  ASSERT_TRUE(agent.wait_line("second launch"));
  ASSERT_TRUE(agent.wait_line("popover open=1"));
  EXPECT_EQ(watcher.registrations().size(), 1u) << "the second launch registered an item";
  const auto page_boots = [&] {
    const auto& lines = agent.lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.rfind("command get_snapshot", 0) == 0; });
  };
  const auto boots_before_escape = page_boots();

  // Escape in the popover's page closes it through the bridge.
  ASSERT_TRUE(wait_window(kTitle, 320, 500));
  ASSERT_TRUE(spin_until([&] {
    run_tool({"xdotool", "key", "Escape"});
    return spin_until([&] { return agent.has_line("command close_popover"); }, std::chrono::milliseconds(500));
  })) << "Escape never reached the page";
  ASSERT_TRUE(agent.wait_line("command close_popover"));
  ASSERT_TRUE(agent.wait_line("popover open=0"));
  // The popover was shown again while its window process was warm: the same page answered
  // Escape, with no second boot (a fresh page asks for its snapshot before anything else).
  EXPECT_EQ(page_boots(), boots_before_escape);

  // An update of the status item: new icon, label, tooltip and menu, each signalled.
  {
    SignalLog signals(service);
    ASSERT_TRUE(click(service, menu, "Tick"));
    ASSERT_TRUE(agent.wait_line("menu tick"));
    EXPECT_TRUE(spin_until([&] {
      return signals.saw("NewIcon") && signals.saw("XAyatanaNewLabel") && signals.saw("NewToolTip") &&
             signals.saw("LayoutUpdated");
    }));
    EXPECT_EQ(string_property(service, "XAyatanaLabel"), "1:23:45");
    EXPECT_EQ(tooltip(service),
              std::make_pair(std::string("1:23"), std::string("Tessaro Dorvik — Tracking Website · 1:23")));
    const Pixmap running = icon_pixmap(service);
    EXPECT_NE(running.argb, idle.argb);
    menu = menu_layout(service);
    ASSERT_GE(menu.children.size(), 3u);
    EXPECT_EQ(menu.children[0].label, "Open Tessaro Dorvik");
    EXPECT_EQ(menu.children[2].label, "Stop timer (1:23)");
  }

  // Notifications go to the notification service.
  ASSERT_TRUE(click(service, menu, "Notify"));
  ASSERT_TRUE(agent.wait_line("menu notify"));
  ASSERT_TRUE(spin_until([&] { return !notifications.shown().empty(); }));
  EXPECT_EQ(notifications.shown()[0].summary, "Tessaro Dorvik");
  EXPECT_EQ(notifications.shown()[0].body, "Test notification");

  // The shell's own menu entry opens the popover; opening the main window closes it.
  ASSERT_TRUE(click(service, menu, "Open Tessaro Dorvik"));
  ASSERT_TRUE(wait_window(kTitle, 320, 500));
  ASSERT_TRUE(click(service, menu, "Settings…"));
  ASSERT_TRUE(agent.wait_line("menu open_settings"));
  ASSERT_TRUE(agent.wait_line("popover open=0"));
  ASSERT_TRUE(agent.wait_line("command get_snapshot"));
  const auto main = wait_window(kTitle, 460, 640);
  ASSERT_TRUE(main) << "no 460x640 main window";
  const std::string main_props = window_properties(main->id);
  EXPECT_NE(main_props.find("program specified minimum size: 400 by 520"), std::string::npos) << main_props;
  EXPECT_EQ(main_props.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << main_props;
  EXPECT_TRUE(save_settled_screenshot(*main, screenshot_path(TQ_SCREENSHOT_DIR, "main-settings.png")));

  // An event reaches the open page: a signed-out snapshot redraws it.
  const std::string before = capture(*main);
  ASSERT_TRUE(click(service, menu, "Emit"));
  ASSERT_TRUE(agent.wait_line("menu emit"));
  EXPECT_TRUE(spin_until([&] { return capture(*main) != before; })) << "the page did not change on the event";
  EXPECT_TRUE(save_settled_screenshot(*main, screenshot_path(TQ_SCREENSHOT_DIR, "main-after-event.png")));

  // URLs go to the default handler.
  ASSERT_TRUE(click(service, menu, "Open URL"));
  ASSERT_TRUE(agent.wait_line("menu open_url"));
  EXPECT_TRUE(spin_until([&] { return read_all(opened) == "https://example.com/welcome?from=tray&x=1\n"; }))
      << read_all(opened);

  // Quit: the dialog's default answer ends the process with 0.
  ASSERT_TRUE(click(service, menu, "Quit Tessaro Dorvik"));
  ASSERT_TRUE(agent.wait_line("menu quit"));
  ASSERT_TRUE(spin_until([] { return windows_titled(kTitle).size() == 2; })) << "no dialog beside the main window";
  EXPECT_TRUE(save_settled_screenshot({0, 0, 0, 1280, 800}, screenshot_path(TQ_SCREENSHOT_DIR, "quit-dialog.png")));
  ASSERT_TRUE(spin_until([&] {
    run_tool({"xdotool", "key", "Return"});
    return spin_until([&] { return agent.has_line("dialog"); }, std::chrono::milliseconds(500));
  })) << "the dialog never answered";
  ASSERT_TRUE(agent.wait_line("dialog Stop timer and quit"));
  EXPECT_EQ(agent.wait_exit(), 0);
  EXPECT_TRUE(agent.wait_line("exit 0"));
}

// A desktop without a tray host or a notification daemon: the agent says so once in its
// log and keeps working, and registers its item as soon as a tray host appears.
TEST_F(GtkSession, MissingServicesAreLoggedOnceAndTheTrayIsPickedUpLater) {
  const std::string home = fresh_dir("tq-gtk-session-missing");
  agent_ = std::make_unique<AgentProcess>(TQ_STANDIN_AGENT, home);
  auto& agent = *agent_;
  ASSERT_TRUE(agent.wait_line("setup"));
  ASSERT_TRUE(spin_until([&] { return !log_lines_containing(home, "no StatusNotifierWatcher").empty(); }));

  // The item is on the bus even without a host, so its menu works.
  std::string service;
  ASSERT_TRUE(spin_until([&] {
    GVariant* names = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                           nullptr);
    if (names == nullptr) return false;
    GVariantIter* it = nullptr;
    g_variant_get(names, "(as)", &it);
    for (const char* n = nullptr; g_variant_iter_next(it, "&s", &n);) {
      if (std::string(n).rfind("org.kde.StatusNotifierItem-", 0) == 0) service = n;
    }
    g_variant_iter_free(it);
    g_variant_unref(names);
    return !service.empty();
  }));
  const Entry menu = menu_layout(service);
  ASSERT_TRUE(click(service, menu, "Notify"));
  ASSERT_TRUE(agent.wait_line("menu notify"));
  ASSERT_TRUE(click(service, menu, "Notify"));
  ASSERT_TRUE(agent.wait_line("menu notify"));
  ASSERT_TRUE(spin_until([&] { return !log_lines_containing(home, "no notification service").empty(); }));

  WatcherStandIn watcher;
  ASSERT_TRUE(spin_until([&] { return !watcher.registrations().empty(); })) << "not registered once a host appeared";
  EXPECT_EQ(watcher.registrations()[0].service, "/StatusNotifierItem");
  EXPECT_FALSE(watcher.registrations()[0].sender.empty());

  ASSERT_TRUE(click(service, menu, "Quit now"));
  EXPECT_EQ(agent.wait_exit(), 0);
  EXPECT_EQ(log_lines_containing(home, "no StatusNotifierWatcher").size(), 1u);
  EXPECT_EQ(log_lines_containing(home, "no notification service").size(), 1u);
}

TEST_F(GtkSession, AWindowProgramWithoutItsWebViewShowsTheWindowThenClosesItWithTheError) {
  WatcherStandIn watcher;
  ASSERT_TRUE(watcher.owned());
  const std::string home = fresh_dir("tq-gtk-session-no-view");
  // The window program alone, as a damaged installation would have it.
  const std::string program = home + "/tessaro-dorvik-windows";
  std::filesystem::copy_file(TQ_WINDOW_PROGRAM, program);
  agent_ = std::make_unique<AgentProcess>(TQ_STANDIN_AGENT, home,
                                          std::vector<std::string>{"TQ_STANDIN_WINDOW_PROGRAM=" + program});
  auto& agent = *agent_;
  ASSERT_TRUE(spin_until([&] { return !watcher.registrations().empty(); }));
  const std::string service = watcher.registrations()[0].sender;  // registered by its path

  for (int click = 1; click <= 2; ++click) {
    ASSERT_TRUE(activate(service, 1000, 30));
    ASSERT_TRUE(agent.wait_line("popover open=1")) << "click " << click;
    // The view is loaded once the window has drawn; when it cannot be, the window goes and
    // the process stays for the next click.
    ASSERT_TRUE(spin_until([&] {
      return log_lines_containing(home, "could not load the page's view").size() == static_cast<size_t>(click);
    })) << "click " << click;
    ASSERT_TRUE(spin_until([] { return windows_titled(kTitle).empty(); })) << "click " << click;
  }
  const auto lines = log_lines_containing(home, "could not load the page's view");
  EXPECT_NE(lines[0].find("tessaro-dorvik-page.so"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("[ERROR]"), std::string::npos) << lines[0];
}

TEST_F(GtkSession, FailedSetUpEndsTheProcessWithTheError) {
  agent_ = std::make_unique<AgentProcess>(TQ_STANDIN_AGENT, fresh_dir("tq-gtk-session-failed"),
                                          std::vector<std::string>{"TQ_STANDIN_FAIL_SETUP=1"});
  EXPECT_EQ(agent_->wait_exit(), 1);
  EXPECT_TRUE(agent_->wait_line("setup"));
  EXPECT_TRUE(agent_->wait_line("error while building the app: no application data directory"));
}

}  // namespace
}  // namespace tq::session
