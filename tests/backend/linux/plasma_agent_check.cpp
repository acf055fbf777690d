// The agent under KDE Plasma 5.27 (plasmashell's system tray, kded5's watcher, kwin_x11)
// under Xvfb (tests/support/with_plasma.sh runs this program inside the session, with a
// keyring), against the development server. Plasma draws no label, so the time shows as
// tiles beside the item; Plasma orders its tray itself (by category, then title). The test
// reads the bottom panel's pixels as a person would: the mark, then the time's tiles to its
// right, the seconds tile (the one that changes every second) the rightmost. A tile's menu
// is the item's, and the window it opens carries the application's class and the mark.

#include <gtest/gtest.h>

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

std::string plasma_dir() {
  const char* dir = std::getenv("TQ_PLASMA_DIR");
  return dir != nullptr ? dir : std::filesystem::temp_directory_path().string();
}

// The bottom panel's right half, as RGB.
struct Strip {
  int x0 = kScreenWidth / 2, width = kScreenWidth / 2, height = kPanelHeight;
  std::string rgb, png;
  const uint8_t* at(int x, int y) const {
    return reinterpret_cast<const uint8_t*>(rgb.data()) + (static_cast<size_t>(y) * width + x) * 3;
  }
};

Strip capture_strip() {
  Strip s;
  const std::string crop = std::to_string(s.width) + "x" + std::to_string(s.height) + "+" + std::to_string(s.x0) + "+" +
                           std::to_string(kScreenHeight - kPanelHeight);
  s.rgb = run_tool({"import", "-window", "root", "-crop", crop, "+repage", "-depth", "8", "rgb:-"}).value_or("");
  if (s.rgb.size() != static_cast<size_t>(s.width) * s.height * 3) s.rgb.clear();
  s.png = run_tool({"import", "-window", "root", "-crop", crop, "+repage", "png:-"}).value_or("");
  return s;
}

// Columns holding the mark's gold, and the tiles' chip colour (either pill colour).
struct Columns {
  int gold_left = -1, gold_right = -1;
  std::vector<int> chip;  // every column with chip pixels, left to right
};
Columns look(const Strip& s) {
  Columns c;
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

class PlasmaAgent : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!HasFailure()) return;
    if (agent_) std::printf("agent output:\n%s", agent_->output().c_str());
    std::printf("agent log:\n%s", read_all(log_path()).c_str());
  }
  std::string log_path() const { return home_ + "/XDG_STATE_HOME/com.tessaro.dorvik/agent.log"; }
  bool log_has(const std::string& text) const { return read_all(log_path()).find(text) != std::string::npos; }

  std::string home_ = plasma_dir() + "/agent-home";
  std::unique_ptr<AgentProcess> agent_;
};

TEST_F(PlasmaAgent, TheTimeReadsLeftToRightAfterTheMark) {
  DevServer server(test::session_program(TQ_DEVSERVER), "tq-plasma-server", {"--quiet"});
  ASSERT_FALSE(server.base_url().empty()) << server.output();
  const std::string token = server.member_refresh_token();
  ASSERT_FALSE(token.empty());
  ASSERT_TRUE(store_refresh_token(token));
  const std::string data = home_ + "/XDG_DATA_HOME/com.tessaro.dorvik";
  std::filesystem::create_directories(data);
  std::ofstream(data + "/settings.json") << json{{"autostart", false}, {"autostart_initialized", true},
                                                 {"menu_bar_seconds", true}, {"menu_bar_seconds_v2", true}}
                                                .dump();
  agent_ = std::make_unique<AgentProcess>(test::session_program(TQ_AGENT), home_,
                                          std::vector<std::string>{"TQ_TEST_API_BASE_URL=" + server.base_url()});
  ASSERT_TRUE(spin_until([&] { return log_has("status item hosted by KDE Plasma"); })) << "Plasma never hosted the item";
  const std::string item = agent_status_item();
  ASSERT_FALSE(item.empty());
  Entry menu;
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

  // HH:MM:SS: three tiles right of the mark, the seconds tile last.
  Strip first, second;
  std::vector<std::pair<int, int>> tiles;
  Columns seen;
  const bool laid_out = spin_until([&] {
    first = capture_strip();
    seen = look(first);
    tiles = runs(seen.chip);
    return seen.gold_right >= 0 && tiles.size() == 3;
  }, 20s);
  std::ofstream(screenshot_path(TQ_SCREENSHOT_DIR, "plasma-tray.png"), std::ios::binary) << first.png;
  ASSERT_TRUE(laid_out) << "mark at " << seen.gold_left << ".." << seen.gold_right << ", " << tiles.size() << " tiles";
  for (const auto& [left, right] : tiles) EXPECT_GT(left, seen.gold_right) << "a tile left of the mark";
  // Within the item and its tiles (the rest of the panel, the clock say, is Plasma's).
  const int from = seen.gold_left - 4, to = tiles.back().second + 4;
  // The next change is the seconds tile's alone; while Plasma still fades the row in,
  // the whole row changes, so up to a few changes are looked at.
  std::pair<int, int> cols{-1, -1};
  bool seconds_alone = false;
  for (int change = 0; change < 5 && !seconds_alone; ++change) {
    ASSERT_TRUE(spin_until([&] {
      second = capture_strip();
      return changed_columns(first, second, from, to).second >= 0;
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

}  // namespace
}  // namespace tq::session
