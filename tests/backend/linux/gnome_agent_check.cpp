// The agent on GNOME Shell 43 (headless Wayland) with the AppIndicator extension as the
// tray host (tests/support/with_gnome.sh runs this program inside the session, with a
// keyring), against the development server. It judges what the shell itself holds (its
// indicator for the item and the label's text, read through org.gnome.Shell.Eval) and
// what the server stored: a timer started from the status item's menu, the running time
// in the label, quiet minutes as idle seconds (idle from Mutter), the item back after the
// extension restarts, and the item shown on every one of many launches in a row (the
// extension once refused it in about one launch in three).
//
// The agent's test build and the server run kTimeScale times faster than the real clock,
// so the label's minutes pass in two real seconds.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>

#include "backend/linux/session_support.h"
#include "backend/linux/status_item_client.h"
#include "support/session_programs.h"

namespace tq::session {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr int kTimeScale = 30;
constexpr int kLaunches = 20;
constexpr const char* kAppIndicator = "ubuntu-appindicators@ubuntu.com";

std::string gnome_dir() {
  const char* dir = std::getenv("TQ_GNOME_DIR");
  return dir != nullptr ? dir : std::filesystem::temp_directory_path().string();
}

std::string shell_log() {
  const char* log = std::getenv("TQ_GNOME_LOG");
  return log != nullptr ? read_all(log) : "";
}

// The value of `js` evaluated in the shell, as JSON; nothing when the shell refused.
std::optional<json> shell_eval(const std::string& js) {
  GVariant* r = call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval", g_variant_new("(s)", js.c_str()));
  if (r == nullptr) return std::nullopt;
  gboolean ok = FALSE;
  const char* text = nullptr;
  g_variant_get(r, "(b&s)", &ok, &text);
  std::optional<json> out;
  if (ok) out = json::parse(text != nullptr && *text != '\0' ? text : "null", nullptr, false);
  g_variant_unref(r);
  return out;
}

// The label of the shell's indicator for the agent's item: null while the shell shows no
// such indicator, "" while it shows one without a label.
json shown_label() {
  const auto v = shell_eval(R"js((() => {
    const icon = Object.values(Main.panel.statusArea).find(
      a => a && a._indicator && a._indicator.id === 'tq-tray' && a.visible);
    if (!icon) return null;
    return icon._label ? icon._label.get_text() : '';
  })())js");
  return v ? *v : json();
}

// "H:MM" in minutes; nothing for any other text.
std::optional<int> minutes_of(const json& label) {
  static const std::regex kHoursMinutes(R"((\d+):(\d\d))");
  std::smatch m;
  if (!label.is_string()) return std::nullopt;
  const std::string text = label.get<std::string>();
  if (!std::regex_match(text, m, kHoursMinutes)) return std::nullopt;
  return std::stoi(m[1]) * 60 + std::stoi(m[2]);
}

std::vector<json> heartbeats(const DevServer& server) {
  const auto entries = server.member_entries();
  if (entries.empty()) return {};
  return entries.back()["heartbeats"].get<std::vector<json>>();
}

class GnomeAgent : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!HasFailure()) return;
    if (agent_) std::printf("agent output:\n%s", agent_->output().c_str());
    std::printf("agent log:\n%s", read_all(log_path()).c_str());
    std::printf("shell log:\n%s", shell_log().c_str());
  }
  std::string log_path() const { return home_ + "/XDG_STATE_HOME/com.tessaro.dorvik/agent.log"; }
  bool log_has(const std::string& text) const { return read_all(log_path()).find(text) != std::string::npos; }
  void launch(const std::string& base_url) {
    agent_.reset();
    std::filesystem::remove(log_path());
    agent_ = std::make_unique<AgentProcess>(
        test::session_program(TQ_AGENT), home_,
        std::vector<std::string>{"TQ_TEST_API_BASE_URL=" + base_url, "TQ_TEST_TIME_SCALE=" + std::to_string(kTimeScale)});
  }
  bool wait_menu(const std::string& item, const std::string& first, Entry& menu) {
    return spin_until([&] {
      menu = menu_layout(item);
      return menu.children.size() > 2 && menu.children[2].label.rfind(first, 0) == 0;
    });
  }

  std::string home_ = gnome_dir() + "/agent-home";
  std::unique_ptr<AgentProcess> agent_;
};

TEST_F(GnomeAgent, StartsFromTheMenuShowsTheTimeAsTheLabelReportsIdleAndShowsOnEveryLaunch) {
  DevServer server(test::session_program(TQ_DEVSERVER), "tq-gnome-server",
                   {"--quiet", "--time-scale", std::to_string(kTimeScale), "--silence", "3600"});
  ASSERT_FALSE(server.base_url().empty()) << server.output();
  // Signed in through the keyring (typing into the page is the sway and X11 sessions').
  const std::string token = server.member_refresh_token();
  ASSERT_FALSE(token.empty());
  ASSERT_TRUE(store_refresh_token(token));
  const std::string data = home_ + "/XDG_DATA_HOME/com.tessaro.dorvik";
  std::filesystem::create_directories(data);
  std::ofstream(data + "/settings.json") << json{{"autostart", false}, {"autostart_initialized", true},
                                                 {"menu_bar_seconds", false}, {"menu_bar_seconds_v2", true}}
                                                .dump();

  // The desktop entry the build installs, where the shell looks for applications.
  const std::string applications = std::string(std::getenv("XDG_DATA_HOME")) + "/applications";
  std::filesystem::create_directories(applications);
  std::filesystem::copy_file(TQ_DESKTOP_ENTRY, applications + "/com.tessaro.dorvik.desktop",
                             std::filesystem::copy_options::overwrite_existing);

  launch(server.base_url());
  ASSERT_TRUE(spin_until([&] { return log_has("status item hosted by GNOME Shell"); })) << "the shell never hosted the item";
  EXPECT_TRUE(log_has("idle time from org.gnome.Mutter.IdleMonitor"));
  const std::string item = agent_status_item();
  ASSERT_FALSE(item.empty());
  Entry menu;
  ASSERT_TRUE(wait_menu(item, "Start timer", menu)) << "never ready";
  ASSERT_TRUE(spin_until([] { return minutes_of(shown_label()).has_value(); }))
      << "the shell shows no label: " << shown_label().dump();

  // A timer from the menu; the label counts its minutes as the shell shows them.
  ASSERT_TRUE(spin_until([&] {
    menu = menu_layout(item);
    return menu.children.size() > 2 && !menu.children[2].children.empty();
  })) << "no projects in the menu";
  const Entry* website = find_containing(menu.children[2], "Website Redesign");
  ASSERT_NE(website, nullptr);
  ASSERT_TRUE(click(item, menu, website->label));
  ASSERT_TRUE(spin_until([&] {
    const auto entries = server.member_entries();
    return !entries.empty() && entries.back()["ended_at"].is_null();
  })) << "no timer started from the menu";
  ASSERT_TRUE(spin_until([] { return minutes_of(shown_label()) == 0; })) << shown_label().dump();
  int last = 0;
  ASSERT_TRUE(spin_until([&] {
    const auto now = minutes_of(shown_label());
    if (!now || *now < last) return false;
    last = *now;
    return last >= 3;
  })) << "the label did not count on: " << shown_label().dump();
  // The label is the running time: the server has about as many minutes of heartbeats.
  EXPECT_NEAR(double(heartbeats(server).size()), double(last), 1.0);

  // The popover from the menu's first entry: the shell knows its window as the
  // application of the desktop entry, by the window's app id.
  ASSERT_TRUE(click(item, menu_layout(item), "Open Tessaro Dorvik"));
  json window;
  EXPECT_TRUE(spin_until([&] {
    const auto v = shell_eval(R"js((() => {
      const w = global.get_window_actors().map(a => a.meta_window).find(w => w.get_title() === 'Tessaro Dorvik');
      if (!w) return null;
      const app = imports.gi.Shell.WindowTracker.get_default().get_window_app(w);
      return [w.get_gtk_application_id() || w.get_wm_class(), app ? app.get_id() : '', app ? app.get_name() : ''];
    })())js");
    window = v ? *v : json();
    return window.is_array() && window[1] == "com.tessaro.dorvik.desktop";
  })) << window.dump();
  if (window.is_array()) EXPECT_EQ(window[2], "Tessaro Dorvik");

  // Nobody touches anything: Mutter reports the user away, and a minute without any
  // active second reaches the server as idle seconds.
  ASSERT_TRUE(spin_until([&] {
    for (const json& beat : heartbeats(server))
      if (beat["active_seconds"] == 0 && beat["idle_seconds"].get<int>() > 0) return true;
    return false;
  })) << "no quiet minute:\n" << json(heartbeats(server)).dump(1);

  // The extension restarts (as on a shell restart or an update of it): the item is back.
  ASSERT_TRUE(shell_eval(std::string("Main.extensionManager.disableExtension('") + kAppIndicator + "')"));
  ASSERT_TRUE(spin_until([] { return shown_label().is_null(); })) << "the item outlived its host";
  ASSERT_TRUE(shell_eval(std::string("Main.extensionManager.enableExtension('") + kAppIndicator + "')"));
  ASSERT_TRUE(spin_until([] { return minutes_of(shown_label()).has_value(); })) << "the item did not come back";

  // Stopped from the menu.
  menu = menu_layout(item);
  const Entry* stop = find_containing(menu, "Stop timer");
  ASSERT_NE(stop, nullptr);
  ASSERT_TRUE(click(item, menu, stop->label));
  ASSERT_TRUE(spin_until([&] {
    const auto entries = server.member_entries();
    return !entries.empty() && !entries.back()["ended_at"].is_null();
  })) << "the stop never reached the server";

  // Launch after launch, the shell shows the item every time.
  for (int i = 0; i < kLaunches; ++i) {
    SCOPED_TRACE("launch " + std::to_string(i + 1));
    agent_.reset();
    ASSERT_TRUE(spin_until([] { return shown_label().is_null(); })) << "the item outlived the agent";
    launch(server.base_url());
    ASSERT_TRUE(spin_until([] { return !shown_label().is_null(); })) << "the shell did not show the item";
  }
  const std::string log = shell_log();
  EXPECT_EQ(log.find("While initalizing proxy"), std::string::npos) << log;
  EXPECT_EQ(log.find("may not be null"), std::string::npos) << log;
}

}  // namespace
}  // namespace tq::session
