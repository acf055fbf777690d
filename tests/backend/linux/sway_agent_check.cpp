// The agent itself on a Wayland desktop without an X server: headless sway with swaybar
// as the tray host (tests/support/with_sway.sh runs this program inside the session, with
// a keyring), against the development server. The member signs in by typing into the page
// with a virtual keyboard (wtype), starts a timer from the status item's menu, types, then
// leaves the keyboard alone; the test judges what the server stored (heartbeats, the
// screenshot) and what the user would see (the idle notification, the idle window). It
// leaves the uploaded screenshot and a picture of the idle window for a person to look at.
//
// The agent's test build and the server run kTimeScale times faster than the real clock
// (TQ_TEST_TIME_SCALE, --time-scale), so minutes of heartbeats, idle time and screenshot
// windows pass in seconds. The compositor's own idle timeout is real: it reports the user
// away after one real second, which the agent counts as kTimeScale of its seconds.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "backend/linux/session_support.h"
#include "backend/linux/status_item_client.h"
#include "support/jpeg_decode.h"
#include "support/session_programs.h"

namespace tq::session {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr int kTimeScale = 30;

std::string sway_dir() {
  const char* dir = std::getenv("TQ_SWAY_DIR");
  return dir != nullptr ? dir : std::filesystem::temp_directory_path().string();
}

// The running entry's heartbeats as the server stored them.
std::vector<json> heartbeats(const DevServer& server) {
  const auto entries = server.member_entries();
  if (entries.empty()) return {};
  return entries.back()["heartbeats"].get<std::vector<json>>();
}

// Types through sway's virtual keyboard; the pause first lets wtype's keyboard settle
// (quick calls without it lose keys).
bool type_keys(const std::string& text) { return run_tool({"wtype", "-s", "300", text}).has_value(); }

// sway tiles the main window and floats the popover.
enum class Layout { kTiled, kFloating };

// Whether sway shows a window of that title, laid out so.
bool sway_shows(const std::string& title, Layout layout) {
  const auto tree = run_tool({"swaymsg", "-t", "get_tree"});
  if (!tree) return false;
  bool found = false;
  std::function<void(const json&, bool)> walk = [&](const json& node, bool floating) {
    if (node.value("name", json()).is_string() && node["name"] == title && node.value("visible", false) &&
        floating == (layout == Layout::kFloating))
      found = true;
    for (const char* key : {"nodes", "floating_nodes"})
      if (node.contains(key))
        for (const json& child : node[key]) walk(child, floating || std::string(key) == "floating_nodes");
  };
  const json root = json::parse(*tree, nullptr, false);
  if (!root.is_discarded()) walk(root, false);
  return found;
}

class SwayAgent : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!HasFailure()) return;
    if (agent_) std::printf("agent output:\n%s", agent_->output().c_str());
    std::printf("agent log:\n%s", read_all(log_path()).c_str());
  }
  std::string log_path() const { return home_ + "/XDG_STATE_HOME/com.tessaro.dorvik/agent.log"; }
  bool log_has(const std::string& text) const { return read_all(log_path()).find(text) != std::string::npos; }
  bool wait_menu(const std::string& item, const std::string& first, Entry& menu) {
    return spin_until([&] {
      menu = menu_layout(item);
      return menu.children.size() > 2 && menu.children[2].label.rfind(first, 0) == 0;
    });
  }

  std::string home_ = sway_dir() + "/agent-home";
  std::unique_ptr<AgentProcess> agent_;
};

TEST_F(SwayAgent, SignsInStartsFromTheMenuCountsKeysReportsIdleTruthfullyAndUploadsARealScreenshot) {
  // sway has no notification service: the test plays it, to see the idle prompt.
  NotificationsStandIn notifications;
  ASSERT_TRUE(notifications.owned());
  // The entry is closed after an hour without heartbeats (two real minutes), not ten
  // (twenty seconds): a loaded machine must not close it under the test.
  DevServer server(test::session_program(TQ_DEVSERVER), "tq-sway-server",
                   {"--quiet", "--time-scale", std::to_string(kTimeScale), "--silence", "3600"});
  ASSERT_FALSE(server.base_url().empty()) << server.output();
  // The policy is accepted beforehand (its page is driven on X11, gtk_agent_session);
  // here the member signs in by typing into the page.
  ASSERT_TRUE(server.sign_out(server.member_refresh_token()));
  ASSERT_FALSE(server.member_signed_in());

  // The time shows in minutes: seconds would redraw the panel thirty times a real second.
  const std::string data = home_ + "/XDG_DATA_HOME/com.tessaro.dorvik";
  std::filesystem::create_directories(data);
  std::ofstream(data + "/settings.json") << json{{"autostart", false}, {"autostart_initialized", true},
                                                 {"menu_bar_seconds", false}, {"menu_bar_seconds_v2", true}}
                                                .dump();
  agent_ = std::make_unique<AgentProcess>(
      test::session_program(TQ_AGENT), home_,
      std::vector<std::string>{"TQ_TEST_API_BASE_URL=" + server.base_url(),
                               "TQ_TEST_TIME_SCALE=" + std::to_string(kTimeScale)});

  // The Wayland backend is chosen and says where idle time comes from; swaybar hosts the
  // item.
  ASSERT_TRUE(spin_until([&] { return log_has("status item hosted by swaybar"); })) << "swaybar never hosted the item";
  EXPECT_TRUE(log_has("Wayland session (WAYLAND_DISPLAY="));
  EXPECT_FALSE(log_has("idle time from nothing"));
  const std::string item = agent_status_item();
  ASSERT_FALSE(item.empty());

  // Signed out, the main window opens on the sign-in page and sway gives it the keyboard:
  // Tab reaches the email field first, then the password; Return signs in.
  ASSERT_TRUE(spin_until([] { return sway_shows("Tessaro Dorvik", Layout::kTiled); })) << "no sign-in window";
  // Typed once the page has started, not after a guess at how long WebKit takes: on a
  // busy machine it took longer than the pause and the keys went nowhere.
  ASSERT_TRUE(spin_until([&] { return log_has("a page started"); })) << "the sign-in page never started";
  ASSERT_TRUE(run_tool({"wtype", "-s", "1500", "-k", "Tab", "-s", "200", "member@dorvik.test", "-k", "Tab", "-s", "200",
                        "demo-member", "-k", "Return"}));
  ASSERT_TRUE(spin_until([&] { return server.member_signed_in(); }, 15s)) << "the typed sign-in never reached the server";
  Entry menu;
  ASSERT_TRUE(wait_menu(item, "Start timer", menu)) << "never ready after signing in";
  // Signed in, the main window gives way to the popover (which sway floats): the main
  // window that shows later is the idle prompt's.
  ASSERT_TRUE(spin_until([] { return !sway_shows("Tessaro Dorvik", Layout::kTiled); })) << "the sign-in window stayed";
  ASSERT_TRUE(spin_until([&] {
    menu = menu_layout(item);
    return menu.children.size() > 2 && !menu.children[2].children.empty();
  })) << "no projects in the menu";

  // A timer from the menu.
  const Entry* website = find_containing(menu.children[2], "Website Redesign");
  ASSERT_NE(website, nullptr);
  ASSERT_TRUE(click(item, menu, website->label));
  ASSERT_TRUE(spin_until([&] {
    const auto entries = server.member_entries();
    return entries.size() == 1 && entries[0]["ended_at"].is_null();
  })) << "no timer started from the menu";
  const std::string entry_id = server.member_entries()[0]["id"];

  // Nobody touches anything: a minute without any active second reaches the server.
  ASSERT_TRUE(spin_until([&] {
    for (const json& beat : heartbeats(server))
      if (beat["active_seconds"] == 0 && beat["idle_seconds"].get<int>() > 0) return true;
    return false;
  })) << "no quiet minute:\n" << json(heartbeats(server)).dump(1);

  // Keys typed count as activity.
  const size_t before_keys = heartbeats(server).size();
  ASSERT_TRUE(type_keys("hello"));
  size_t active_at = 0;
  ASSERT_TRUE(spin_until([&] {
    const auto beats = heartbeats(server);
    for (size_t i = before_keys; i < beats.size(); ++i)
      if (beats[i]["active_seconds"].get<int>() > 0) active_at = i;
    return active_at != 0;
  })) << "typed keys never showed as active seconds";

  // Then nothing: once the compositor's timeout has passed, the minutes go to the server
  // as idle seconds and none as active, until the idle threshold (five minutes for this
  // project) has passed with margin.
  size_t last_active = active_at;
  ASSERT_TRUE(spin_until([&] {
    const auto beats = heartbeats(server);
    for (size_t i = active_at; i < beats.size(); ++i)
      if (beats[i]["active_seconds"].get<int>() > 0) last_active = i;
    int idle = 0;
    for (size_t i = last_active + 1; i < beats.size(); ++i) idle += beats[i]["idle_seconds"].get<int>();
    return idle >= 330;
  }, 40s)) << "no idle stretch in the heartbeats:\n" << json(heartbeats(server)).dump(1);

  // Back at the keyboard: the agent offers the idle span, with a notification and its
  // window on the idle view.
  ASSERT_TRUE(type_keys("back"));
  ASSERT_TRUE(spin_until([&] {
    for (const auto& n : notifications.shown())
      if (n.summary == "Were you working?") return true;
    return false;
  })) << "no idle prompt";
  EXPECT_TRUE(spin_until([] { return sway_shows("Tessaro Dorvik", Layout::kTiled); })) << "the idle window never showed";
  EXPECT_TRUE(wait_menu(item, "You were idle", menu)) << "the menu does not offer the idle span";
  const auto idle_window_shown = std::chrono::steady_clock::now();

  // A screenshot of the real screen was uploaded within the first windows: the picture
  // the server stored is the whole output and not black.
  json shot;
  ASSERT_TRUE(spin_until([&] {
    const json state = server.state();
    for (const json& s : state.value("screenshots", json::array()))
      if (s["entry_id"] == entry_id && s["uploaded"] == true && !s["confirmed_at"].is_null()) shot = s;
    return !shot.is_null();
  }, 60s)) << "no screenshot uploaded:\n" << server.state().value("missing_screenshots", json()).dump();
  const auto bytes = server.screenshot_image(shot["id"]);
  ASSERT_TRUE(bytes);
  std::ofstream(screenshot_path(sway_dir() + "/screenshots", "sway-agent-upload.jpg"), std::ios::binary) << *bytes;
  const auto jpeg = test::decode_jpeg(std::vector<uint8_t>(bytes->begin(), bytes->end()));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->width, 1280u);
  EXPECT_EQ(jpeg->height, 800u);
  double luma = 0;
  for (size_t i = 0; i + 2 < jpeg->rgb.size(); i += 3)
    luma += 0.299 * jpeg->rgb[i] + 0.587 * jpeg->rgb[i + 1] + 0.114 * jpeg->rgb[i + 2];
  luma /= static_cast<double>(jpeg->rgb.size() / 3);
  EXPECT_GT(luma, 40) << "a black frame was uploaded";

  // The idle window, for a person to look at, once its page has had time to paint.
  spin_until([] { return false; }, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       idle_window_shown + 3s - std::chrono::steady_clock::now()));
  run_tool({"grim", screenshot_path(sway_dir() + "/screenshots", "sway-agent-idle.png")});

  // Stopped from the menu (below the idle span's entry).
  std::string stop;
  ASSERT_TRUE(spin_until([&] {
    menu = menu_layout(item);
    for (const Entry& e : menu.children)
      if (e.label.rfind("Stop timer", 0) == 0) stop = e.label;
    return !stop.empty();
  })) << "the menu never offered to stop";
  ASSERT_TRUE(click(item, menu, stop));
  EXPECT_TRUE(spin_until([&] {
    const auto entries = server.member_entries();
    return entries.size() == 1 && !entries[0]["ended_at"].is_null();
  })) << "the stop never reached the server";
}

}  // namespace
}  // namespace tq::session
