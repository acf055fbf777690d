// The agent on GNOME Shell 43 (headless Wayland) with the AppIndicator extension as the
// tray host (tests/support/with_gnome.sh runs this program inside the session, with a
// keyring), against the development server. It judges what the shell itself holds (its
// indicator for the item and the label's text, read through org.gnome.Shell.Eval) and
// what the server stored: a sign-in typed into the page, a timer started from the status
// item's menu, the running time in the label, quiet minutes as idle seconds (idle from
// Mutter), the item back after the extension restarts, and the item shown on every one of
// many launches in a row (the extension once refused it in about one launch in three).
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

// The agent's window of that title and content height, as the shell frames it ({x, y,
// width, height}, the title bar included); null while there is none.
json window_rect(int content_height) {
  const auto v = shell_eval(R"js((() => {
    const w = global.get_window_actors().map(a => a.meta_window).find(
      w => w.get_title() === 'Tessaro Dorvik' && w.get_frame_rect().height >= )js" +
                            std::to_string(content_height) + R"js();
    if (!w) return null;
    const r = w.get_frame_rect();
    return [r.x, r.y, r.width, r.height];
  })())js");
  return v ? *v : json();
}

// The screen's pixels in `rect` as the shell takes them (a PNG file's bytes).
std::string shell_picture(const json& rect) {
  const std::string path = gnome_dir() + "/area.png";
  std::filesystem::remove(path);
  GVariant* r = call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot",
                     "ScreenshotArea",
                     g_variant_new("(iiiibs)", rect[0].get<int>(), rect[1].get<int>(), rect[2].get<int>(),
                                   rect[3].get<int>(), FALSE, path.c_str()));
  if (r == nullptr) return "";
  g_variant_unref(r);
  return read_all(path);
}

// Keys as a person's, to the agent's window of that content height (activated first),
// through the virtual keyboard with_gnome.sh put on the shell's seat: GNOME offers clients
// no virtual keyboard (wtype's protocol is wlroots'). The keys queue on Mutter's input
// thread in the order they are made, each with its shift level. `steps`: a key by name
// ("key Tab") or text ("text member@dorvik.test").
bool shell_keys(int content_height, const std::vector<std::string>& steps) {
  json list = json::array();
  for (const std::string& s : steps) {
    const auto space = s.find(' ');
    list.push_back({s.substr(0, space), s.substr(space + 1)});
  }
  const auto v = shell_eval(R"js((() => {
    const { Clutter, GLib } = imports.gi;
    const w = global.get_window_actors().map(a => a.meta_window).find(
      w => w.get_title() === 'Tessaro Dorvik' && w.get_frame_rect().height >= )js" +
                            std::to_string(content_height) + R"js();
    if (!w || !globalThis.tqKeyboard) return false;
    w.activate(global.get_current_time());
    const press = (keyval, state) => globalThis.tqKeyboard.notify_keyval(GLib.get_monotonic_time(), keyval, state);
    const tap = keyval => { press(keyval, Clutter.KeyState.PRESSED); press(keyval, Clutter.KeyState.RELEASED); };
    for (const [what, arg] of )js" + list.dump() + R"js() {
      if (what === 'key') tap(Clutter['KEY_' + arg]);
      else for (const c of arg) tap(Clutter.unicode_to_keysym(c.codePointAt(0)));
    }
    return true;
  })())js");
  return v && *v == true;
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
  // The policy is accepted beforehand (its page is driven on X11, gtk_agent_session);
  // here the member signs in by typing into the page.
  ASSERT_TRUE(server.sign_out(server.member_refresh_token()));
  ASSERT_FALSE(server.member_signed_in());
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
  // Installed before the first launch, as a package does: the shell ties a window to an
  // application when it maps, and the sign-in window maps at once.
  ASSERT_TRUE(spin_until([] {
    const auto known = shell_eval("imports.gi.Shell.AppSystem.get_default().lookup_app('com.tessaro.dorvik.desktop') !== null");
    return known && *known == true;
  })) << "the shell never read the desktop entry";

  launch(server.base_url());
  ASSERT_TRUE(spin_until([&] { return log_has("status item hosted by GNOME Shell"); })) << "the shell never hosted the item";
  EXPECT_TRUE(log_has("idle time from org.gnome.Mutter.IdleMonitor"));
  const std::string item = agent_status_item();
  ASSERT_FALSE(item.empty());

  // Signed out, the main window opens on the sign-in page, the page's view focused. Typed
  // once the page has started and painted (two pictures of it in a row alike): from the
  // page's start, Tab reaches the email field first. Keys only: WebKit queues a page's
  // clicks apart from its keys, so keys after a click may arrive before it.
  constexpr int kMainHeight = 640;
  json main;
  ASSERT_TRUE(spin_until([&] { return !(main = window_rect(kMainHeight)).is_null(); })) << "no sign-in window";
  ASSERT_TRUE(spin_until([&] { return log_has("a page started"); })) << "the sign-in page never started";
  std::string before, now;
  ASSERT_TRUE(spin_until([&] {
    before = std::move(now);
    now = shell_picture(main);
    return !now.empty() && now == before;
  })) << "the sign-in page never settled";
  ASSERT_TRUE(shell_keys(kMainHeight, {"key Tab", "text member@dorvik.test", "key Tab", "text demo-member", "key Return"}));
  ASSERT_TRUE(spin_until([&] { return server.member_signed_in(); })) << "the typed sign-in never reached the server";
  Entry menu;
  ASSERT_TRUE(wait_menu(item, "Start timer", menu)) << "never ready after signing in";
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
  if (window.is_array()) {
    EXPECT_EQ(window[2], "Tessaro Dorvik");
  }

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
