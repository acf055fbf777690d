// The agent under KDE Plasma 5.27 (plasmashell's system tray, kded5's watcher, kwin_x11)
// under Xvfb (tests/support/with_plasma.sh runs this program inside one session, with a
// keyring), against the development server. The member signs in by typing into the page
// and starts a timer from the status item's menu. Plasma draws no label, so the time shows
// as tiles beside the item; Plasma orders its tray itself (by category, then title). The
// test reads the bottom panel's pixels as a person would: the mark, then the time's tiles
// to its right, the seconds tile (the one that changes every second) the rightmost. A
// tile's menu is the item's, and the window it opens carries the application's class and
// the mark. Then, on a clock kTimeScale times the real one: quiet minutes reach the server
// as idle, the item and its tiles are back after plasmashell restarts, and every launch of
// many in a row shows the mark in the panel.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "backend/linux/session_support.h"
#include "backend/linux/status_item_client.h"
#include "support/session_programs.h"

namespace tq::session {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr int kScreenWidth = 1280, kScreenHeight = 800;  // with_plasma.sh's screen
constexpr int kPanelHeight = 44;                        // Plasma's default bottom panel there
constexpr int kTimeScale = 30;
constexpr int kLaunches = 20;

std::string plasma_dir() {
  const char* dir = std::getenv("TQ_PLASMA_DIR");
  return dir != nullptr ? dir : std::filesystem::temp_directory_path().string();
}

// The bottom panel's right half, as RGB (and as a PNG when asked for).
struct Strip {
  int x0 = kScreenWidth / 2, width = kScreenWidth / 2, height = kPanelHeight;
  std::string rgb, png;
  const uint8_t* at(int x, int y) const {
    return reinterpret_cast<const uint8_t*>(rgb.data()) + (static_cast<size_t>(y) * width + x) * 3;
  }
};

// Read straight from the X server: `import` takes a busy machine a good part of a second.
Strip capture_strip(bool png = false) {
  static Display* display = XOpenDisplay(nullptr);
  Strip s;
  const int y0 = kScreenHeight - kPanelHeight;
  XImage* image = display != nullptr ? XGetImage(display, DefaultRootWindow(display), s.x0, y0, s.width, s.height,
                                                 AllPlanes, ZPixmap)
                                     : nullptr;
  if (image != nullptr) {
    s.rgb.resize(static_cast<size_t>(s.width) * s.height * 3);
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);  // 24-bit TrueColor: 0xRRGGBB
        char* out = s.rgb.data() + (static_cast<size_t>(y) * s.width + x) * 3;
        out[0] = static_cast<char>(p >> 16);
        out[1] = static_cast<char>(p >> 8);
        out[2] = static_cast<char>(p);
      }
    XDestroyImage(image);
  }
  if (png) {
    const std::string crop = std::to_string(s.width) + "x" + std::to_string(s.height) + "+" + std::to_string(s.x0) +
                             "+" + std::to_string(y0);
    s.png = run_tool({"import", "-window", "root", "-crop", crop, "+repage", "png:-"}).value_or("");
  }
  return s;
}

// Columns holding the mark's gold, and the tiles' chip colour (either pill colour).
struct Columns {
  int gold_left = -1, gold_right = -1;
  std::vector<int> chip;  // every column with chip pixels, left to right
};
Columns look(const Strip& s) {
  Columns c;
  if (s.rgb.empty()) return c;
  for (int x = 0; x < s.width; ++x) {
    bool gold = false, chip = false;
    for (int y = 0; y < s.height; ++y) {
      const uint8_t* p = s.at(x, y);
      if (p[0] > 180 && p[1] > 110 && p[1] < 200 && p[2] < 110) gold = true;
      if ((p[0] == 214 && p[1] == 214 && p[2] == 220) || (p[0] == 205 && p[1] == 205 && p[2] == 210)) chip = true;
    }
    if (gold) {
      if (c.gold_left < 0) c.gold_left = x;
      c.gold_right = x;
    }
    if (chip) c.chip.push_back(x);
  }
  return c;
}

// The runs of adjacent chip columns: one per tile.
std::vector<std::pair<int, int>> runs(const std::vector<int>& columns) {
  std::vector<std::pair<int, int>> out;
  for (int x : columns) {
    if (!out.empty() && x <= out.back().second + 2) out.back().second = x;
    else out.emplace_back(x, x);
  }
  return out;
}

// Whether the panel shows the mark with `tiles` tiles, all right of it.
bool shows_row(const Columns& seen, size_t tiles) {
  const auto row = runs(seen.chip);
  return seen.gold_right >= 0 && row.size() == tiles &&
         std::all_of(row.begin(), row.end(), [&](const auto& t) { return t.first > seen.gold_right; });
}

// Columns from `from` to `to` where two strips differ.
std::pair<int, int> changed_columns(const Strip& a, const Strip& b, int from, int to) {
  int left = a.width, right = -1;
  for (int y = 0; y < a.height; ++y)
    for (int x = std::max(from, 0); x <= std::min(to, a.width - 1); ++x)
      if (std::memcmp(a.at(x, y), b.at(x, y), 3) != 0) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
  return {left, right};
}

// Keys go to the window with the focus, as a person's do.
void keys(const std::vector<std::string>& names) {
  std::vector<std::string> argv{"xdotool", "key", "--clearmodifiers"};
  argv.insert(argv.end(), names.begin(), names.end());
  run_tool(argv);
}
void type(const std::string& text) { run_tool({"xdotool", "type", "--delay", "5", text}); }

// The process that owns `name` on the session bus; 0 when none does.
pid_t owner_pid(const std::string& name) {
  GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()));
  if (r == nullptr) return 0;
  guint32 pid = 0;
  g_variant_get(r, "(u)", &pid);
  g_variant_unref(r);
  return static_cast<pid_t>(pid);
}

// plasmashell started again by this program (as the session restarts it after a crash),
// ended with the program.
class Plasmashell {
 public:
  Plasmashell() {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_INHERIT | G_SUBPROCESS_FLAGS_STDERR_MERGE));
    const std::string log = plasma_dir() + "/plasma-restarted.log";
    g_subprocess_launcher_set_stdout_file_path(launcher, log.c_str());
    process_ = g_subprocess_launcher_spawn(launcher, nullptr, "plasmashell", nullptr);
    g_object_unref(launcher);
  }
  ~Plasmashell() {
    if (process_ == nullptr) return;
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }
  Plasmashell(const Plasmashell&) = delete;
  Plasmashell& operator=(const Plasmashell&) = delete;
  bool started() const { return process_ != nullptr; }

 private:
  GSubprocess* process_ = nullptr;
};

class PlasmaAgent : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!HasFailure()) return;
    if (agent_) std::printf("agent output:\n%s", agent_->output().c_str());
    std::printf("agent log:\n%s", read_all(log_path()).c_str());
    // Plasma's own logs run long; their ends.
    for (const char* name : {"/plasma.log", "/plasma-restarted.log"}) {
      const std::string log = read_all(plasma_dir() + name);
      std::printf("%s, the end:\n%s", name, log.substr(log.size() > 4000 ? log.size() - 4000 : 0).c_str());
    }
  }
  std::string log_path() const { return home_ + "/XDG_STATE_HOME/com.tessaro.dorvik/agent.log"; }
  bool log_has(const std::string& text) const { return read_all(log_path()).find(text) != std::string::npos; }
  void write_settings(bool seconds) const {
    const std::string data = home_ + "/XDG_DATA_HOME/com.tessaro.dorvik";
    std::filesystem::create_directories(data);
    std::ofstream(data + "/settings.json") << json{{"autostart", false}, {"autostart_initialized", true},
                                                   {"menu_bar_seconds", seconds}, {"menu_bar_seconds_v2", true}}
                                                  .dump();
  }
  void launch(const std::string& base_url, int time_scale = 1) {
    agent_.reset();
    std::filesystem::remove(log_path());
    agent_ = std::make_unique<AgentProcess>(
        test::session_program(TQ_AGENT), home_,
        std::vector<std::string>{"TQ_TEST_API_BASE_URL=" + base_url,
                                 "TQ_TEST_TIME_SCALE=" + std::to_string(time_scale)});
  }
  // A timer on "Website Redesign" from the item's menu, as the server stores it.
  void start_from_menu(const std::string& item, const DevServer& server) {
    Entry menu;
    ASSERT_TRUE(spin_until([&] {
      menu = menu_layout(item);
      return menu.children.size() > 2 && menu.children[2].label == "Start timer" && !menu.children[2].children.empty();
    })) << "no projects in the menu";
    const Entry* website = find_containing(menu.children[2], "Website Redesign");
    ASSERT_NE(website, nullptr);
    ASSERT_TRUE(click(item, menu, website->label));
    ASSERT_TRUE(spin_until([&] {
      const auto entries = server.member_entries();
      return !entries.empty() && entries.back()["ended_at"].is_null();
    })) << "no timer started from the menu";
  }

  // Each test's own agent home: the one before left its keyring token and files.
  std::string home_ =
      plasma_dir() + "/agent-home-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::unique_ptr<AgentProcess> agent_;
};

TEST_F(PlasmaAgent, SignsInByTypingStartsFromTheMenuAndTheTimeReadsLeftToRightAfterTheMark) {
  DevServer server(test::session_program(TQ_DEVSERVER), "tq-plasma-server", {"--quiet"});
  ASSERT_FALSE(server.base_url().empty()) << server.output();
  // The policy is accepted beforehand (its page is driven in gtk_agent_session); here the
  // member signs in by typing into the page.
  ASSERT_TRUE(server.sign_out(server.member_refresh_token()));
  ASSERT_FALSE(server.member_signed_in());
  write_settings(true);
  launch(server.base_url());
  ASSERT_TRUE(spin_until([&] { return log_has("status item hosted by KDE Plasma"); })) << "Plasma never hosted the item";
  const std::string item = agent_status_item();
  ASSERT_FALSE(item.empty());

  // Signed out, the main window opens on the sign-in page, the page's view focused. Typed
  // once the page has started and painted (the picture stops changing), into the window
  // KWin made active: from the page's start, Tab reaches the email field first. Keys only:
  // WebKit queues a page's clicks apart from its keys, so keys after a click may arrive
  // before it.
  const auto main = wait_window("Tessaro Dorvik", 460, 640);
  ASSERT_TRUE(main) << "no sign-in window";
  ASSERT_TRUE(spin_until([&] { return log_has("a page started"); })) << "the sign-in page never started";
  ASSERT_TRUE(save_settled_screenshot(*main, screenshot_path(TQ_SCREENSHOT_DIR, "plasma-sign-in.png")))
      << "the sign-in page never settled";
  ASSERT_TRUE(run_tool({"xdotool", "windowactivate", "--sync", std::to_string(main->id)}));
  keys({"Tab"});
  type("member@dorvik.test");
  keys({"Tab"});
  type("demo-member");
  keys({"Return"});
  ASSERT_TRUE(spin_until([&] { return server.member_signed_in(); })) << "the typed sign-in never reached the server";
  ASSERT_NO_FATAL_FAILURE(start_from_menu(item, server));

  // HH:MM:SS: three tiles right of the mark, the seconds tile last.
  Strip first, second;
  Columns seen;
  const bool laid_out = spin_until([&] {
    first = capture_strip(true);
    seen = look(first);
    return shows_row(seen, 3);
  }, 20s);
  std::ofstream(screenshot_path(TQ_SCREENSHOT_DIR, "plasma-tray.png"), std::ios::binary) << first.png;
  const auto tiles = runs(seen.chip);
  ASSERT_TRUE(laid_out) << "mark at " << seen.gold_left << ".." << seen.gold_right << ", " << tiles.size()
                        << " tiles, the first at " << (tiles.empty() ? -1 : tiles[0].first);
  // Within the item and its tiles (the rest of the panel, the clock say, is Plasma's).
  const int from = seen.gold_left - 4, to = tiles.back().second + 4;
  // The next change is the seconds tile's alone; while Plasma still fades the row in,
  // the whole row changes, so up to a few changes are looked at.
  std::pair<int, int> cols{-1, -1};
  bool seconds_alone = false;
  for (int change = 0; change < 5 && !seconds_alone; ++change) {
    ASSERT_TRUE(spin_until([&] {
      second = capture_strip();
      return !second.rgb.empty() && changed_columns(first, second, from, to).second >= 0;
    }, 5s)) << "nothing ticks";
    cols = changed_columns(first, second, from, to);
    seconds_alone = cols.first >= tiles.back().first - 2 && cols.second <= tiles.back().second + 2;
    first = second;
  }
  EXPECT_TRUE(seconds_alone) << "the seconds are not the rightmost tile: columns " << cols.first << " to "
                             << cols.second << ", tiles up to " << tiles.back().first << ".." << tiles.back().second;

  // The popover from a tile's menu (the item's): its window carries the application's
  // id as its class and the mark as its icon, which the task manager draws.
  const std::string tile = [&] {
    for (const std::string& s : bus_names(item.substr(0, item.size() - 1)))
      if (s != item) return s;
    return std::string();
  }();
  ASSERT_FALSE(tile.empty());
  ASSERT_TRUE(click(tile, menu_layout(tile), "Open Tessaro Dorvik"));
  const auto window = wait_window("Tessaro Dorvik", 320, 500);
  ASSERT_TRUE(window) << "no popover from the tile's menu";
  const auto props = run_tool({"xprop", "-id", std::to_string(window->id), "WM_CLASS", "_NET_WM_ICON"});
  ASSERT_TRUE(props);
  EXPECT_NE(props->find(R"(WM_CLASS(STRING) = "com.tessaro.dorvik", "com.tessaro.dorvik")"), std::string::npos) << *props;
  for (const char* size : {"Icon (16 x 16)", "Icon (32 x 32)", "Icon (48 x 48)"})
    EXPECT_NE(props->find(size), std::string::npos) << size;
}

// On the agent's and the server's clock kTimeScale times the real one, signed in from the
// keyring, the time in minutes (H:MM: two tiles).
TEST_F(PlasmaAgent, ReportsIdleComesBackAfterThePanelRestartsAndShowsOnEveryLaunch) {
  DevServer server(test::session_program(TQ_DEVSERVER), "tq-plasma-scaled-server",
                   {"--quiet", "--time-scale", std::to_string(kTimeScale), "--silence", "3600"});
  ASSERT_FALSE(server.base_url().empty()) << server.output();
  const std::string token = server.member_refresh_token();
  ASSERT_FALSE(token.empty());
  ASSERT_TRUE(store_refresh_token(token));
  write_settings(false);
  launch(server.base_url(), kTimeScale);
  ASSERT_TRUE(spin_until([&] { return log_has("status item hosted by KDE Plasma"); })) << "Plasma never hosted the item";
  const std::string item = agent_status_item();
  ASSERT_FALSE(item.empty());
  ASSERT_NO_FATAL_FAILURE(start_from_menu(item, server));

  // Nobody touches anything: a minute without any active second reaches the server as
  // idle seconds.
  const auto heartbeats = [&] {
    const auto entries = server.member_entries();
    return entries.empty() ? std::vector<json>{} : entries.back()["heartbeats"].get<std::vector<json>>();
  };
  ASSERT_TRUE(spin_until([&] {
    for (const json& beat : heartbeats())
      if (beat["active_seconds"] == 0 && beat["idle_seconds"].get<int>() > 0) return true;
    return false;
  })) << "no quiet minute:\n" << json(heartbeats()).dump(1);

  // plasmashell ends (as in a crash) and starts again: the mark and its tiles come back,
  // right of it.
  Columns seen;
  ASSERT_TRUE(spin_until([&] { return shows_row(seen = look(capture_strip()), 2); }))
      << "no mark with two tiles: mark at " << seen.gold_right << ", " << runs(seen.chip).size() << " tiles";
  const pid_t shell = owner_pid("org.kde.plasmashell");
  ASSERT_GT(shell, 0);
  ASSERT_EQ(kill(shell, SIGKILL), 0);
  ASSERT_TRUE(spin_until([] { return owner_pid("org.kde.plasmashell") == 0 && look(capture_strip()).gold_right < 0; }))
      << "the panel outlived plasmashell";
  Plasmashell restarted;
  ASSERT_TRUE(restarted.started());
  ASSERT_TRUE(spin_until([&] { return shows_row(seen = look(capture_strip()), 2); }, 60s))
      << "the item did not come back after plasmashell restarted: mark at " << seen.gold_right << ", "
      << runs(seen.chip).size() << " tiles";
  std::ofstream(screenshot_path(TQ_SCREENSHOT_DIR, "plasma-tray-restarted.png"), std::ios::binary)
      << capture_strip(true).png;
  EXPECT_TRUE(agent_->running());

  // Launch after launch, the panel shows the mark every time.
  for (int i = 0; i < kLaunches; ++i) {
    SCOPED_TRACE("launch " + std::to_string(i + 1));
    agent_.reset();
    ASSERT_TRUE(spin_until([] { return look(capture_strip()).gold_right < 0; })) << "the mark outlived the agent";
    launch(server.base_url(), kTimeScale);
    ASSERT_TRUE(spin_until([] { return look(capture_strip()).gold_right >= 0; })) << "the panel did not show the item";
  }
}

}  // namespace
}  // namespace tq::session
