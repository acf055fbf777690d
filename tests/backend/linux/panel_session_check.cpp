// The agent's status item on real panels: xfce4-panel and lxqt-panel under Xvfb, each a
// real StatusNotifierItem host, with the agent signed in against the development server.
// The test looks at the panel's pixels as a person would: the item shows the product's
// artwork, not a flat disc, and while a timer runs the time beside it ticks, on a light
// and on a dark panel; while none runs nothing moves. Screenshots of each state are saved
// beside the other session tests' (panel-*.png).

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "backend/linux/session_support.h"
#include "backend/linux/status_item_client.h"

namespace tq::session {
namespace {

using nlohmann::json;

constexpr int kScreenWidth = 1280;  // run_gtk_session.sh's screen
constexpr int kPanelHeight = 32;

enum class Panel { kXfce, kLxqt };

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// A panel across the top of the screen holding only a spacer and the tray, in its own
// configuration home; dark with a dark theme.
class RealPanel {
 public:
  RealPanel(Panel kind, bool dark) : kind_(kind), home_(fresh_dir(std::string("tq-panel-home-") + (dark ? "dark" : "light"))) {
    const std::string config = home_ + "/XDG_CONFIG_HOME";
    if (kind == Panel::kXfce) {
      std::filesystem::create_directories(config + "/xfce4/xfconf/xfce-perchannel-xml");
      std::filesystem::create_directories(config + "/gtk-3.0");
      // The dark panel is in dark mode and its tray asks for symbolic icons.
      std::string xml = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/><value type="int" value="2"/></property>
      DARK_MODE
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray">SYMBOLIC</property>
  </property>
</channel>
)xml";
      replace_all(xml, "DARK_MODE", dark ? R"(<property name="dark-mode" type="bool" value="true"/>)" : "");
      replace_all(xml, "SYMBOLIC", dark ? R"(<property name="symbolic-icons" type="bool" value="true"/>)" : "");
      std::ofstream(config + "/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml") << xml;
      if (dark) std::ofstream(config + "/gtk-3.0/settings.ini") << "[Settings]\ngtk-application-prefer-dark-theme=1\n";
      // The session bus activates nothing here: the panel's settings daemon is started by
      // hand, with this home.
      xfconfd_ = std::make_unique<AgentProcess>("/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd", home_);
      spin_until([] { return name_has_owner("org.xfce.Xfconf"); });
      panel_ = std::make_unique<AgentProcess>("xfce4-panel", home_, std::vector<std::string>{},
                                              std::vector<std::string>{"--disable-wm-check"});
    } else {
      std::filesystem::create_directories(config + "/lxqt");
      std::ofstream(config + "/lxqt/panel.conf")
          << "[General]\npanels=panel1\n[panel1]\nplugins=spacer, statusnotifier\nposition=Top\npanelSize=32\n"
             "iconSize=22\n"
          << (dark ? "background-color=@Variant(\\0\\0\\0\\x43\\x1\\xff\\xff\\x30\\x30\\x30\\x30\\x33\\x33\\0\\0)\n"
                   : "background-color=@Variant(\\0\\0\\0\\x43\\x1\\xff\\xff\\xef\\xef\\xef\\xef\\xee\\xee\\0\\0)\n")
          << "[spacer]\ntype=spacer\n[statusnotifier]\ntype=statusnotifier\n";
      panel_ = std::make_unique<AgentProcess>("lxqt-panel", home_);
    }
  }
  ~RealPanel() {
    panel_.reset();
    xfconfd_.reset();
    spin_until([] { return !name_has_owner("org.xfce.Xfconf"); }, std::chrono::seconds(10));
    // The watcher's name goes with the panel.
    spin_until([] { return !name_has_owner("org.kde.StatusNotifierWatcher"); }, std::chrono::seconds(10));
  }
  std::string output() const { return panel_->output(); }

  static bool name_has_owner(const std::string& name) {
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", name.c_str()));
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

 private:
  Panel kind_;
  std::string home_;
  std::unique_ptr<AgentProcess> xfconfd_;
  std::unique_ptr<AgentProcess> panel_;
};

// The panel's strip as RGB pixels.
struct Strip {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  std::string png;
  const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

Strip capture_strip() {
  Strip s;
  s.width = kScreenWidth;
  s.height = kPanelHeight;
  const std::string crop = std::to_string(s.width) + "x" + std::to_string(s.height) + "+0+0";
  s.rgb.resize(static_cast<size_t>(s.width) * s.height * 3);
  const auto raw = run_tool({"import", "-window", "root", "-crop", crop, "+repage", "-depth", "8", "rgb:-"});
  if (!raw || raw->size() != s.rgb.size()) return {};
  std::copy(raw->begin(), raw->end(), s.rgb.begin());
  s.png = run_tool({"import", "-window", "root", "-crop", crop, "+repage", "png:-"}).value_or("");
  return s;
}

void save(const Strip& s, const std::string& name) {
  std::ofstream(screenshot_path(TQ_SCREENSHOT_DIR, name), std::ios::binary) << s.png;
}

// Columns where two strips differ.
std::pair<int, int> changed_columns(const Strip& a, const Strip& b) {
  int left = a.width, right = -1;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      if (std::memcmp(a.at(x, y), b.at(x, y), 3) != 0) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
  return {left, right};
}

// What of the item shows in the strip: the mark's gold, the chips of the time tiles, and
// the colours around them.
struct Seen {
  int gold = 0;   // the mark's outline and inner hexagon
  int chip = 0;   // the time tiles' chips (the title's pill colours)
  int ink = 0;    // dark digits on a chip
  int light = 0;  // the symbolic mark in a dark panel's text colour
  std::set<uint32_t> colours;
};
Seen look(const Strip& s) {
  Seen seen;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const uint8_t* p = s.at(x, y);
      seen.colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
      if (p[0] > 180 && p[1] > 110 && p[1] < 200 && p[2] < 110) ++seen.gold;
      if ((p[0] == 214 && p[1] == 214 && p[2] == 220) || (p[0] == 205 && p[1] == 205 && p[2] == 210)) ++seen.chip;
      if (p[0] < 40 && p[1] < 40 && p[2] < 40 && x > 0 && s.at(x - 1, y)[0] > 150) ++seen.ink;
      if (p[0] >= 230 && p[1] >= 230 && p[2] >= 228 && p[0] - p[2] < 6) ++seen.light;
    }
  return seen;
}

// On failure: every status item on the bus, with its picture's width and centre, and the tooltip.
std::string debug_tiles(const std::string& item) {
  std::string out;
  for (const std::string& s : bus_names("org.kde.StatusNotifierItem-")) {
    const Pixmap p = icon_pixmap(s);
    out += "\n" + s + " " + std::to_string(p.width) + " centre " + std::to_string(p.centre[1]);
  }
  out += "\ntooltip " + tooltip(item).first;
  return out;
}

// One of the agent's time tiles ("org.kde.StatusNotifierItem-PID-N" beside the item's -1).
std::string a_time_tile(const std::string& item) {
  for (const std::string& s : bus_names(item.substr(0, item.size() - 1))) {
    if (s != item) return s;
  }
  return "";
}

class PanelSession : public ::testing::TestWithParam<Panel> {
 protected:
  void TearDown() override {
    if (!HasFailure()) return;
    if (agent_) std::printf("agent output:\n%s", agent_->output().c_str());
    std::printf("agent log:\n%s", read_all(home_ + "/XDG_STATE_HOME/com.tessaro.dorvik/agent.log").c_str());
  }
  std::string name() const { return GetParam() == Panel::kXfce ? "xfce" : "lxqt"; }

  void start_agent(const std::string& base_url) {
    const std::string data = home_ + "/XDG_DATA_HOME/com.tessaro.dorvik";
    std::filesystem::create_directories(data);
    std::ofstream(data + "/settings.json")
        << json{{"autostart", false}, {"autostart_initialized", true}, {"menu_bar_seconds", true},
                {"menu_bar_seconds_v2", true}}
               .dump();
    std::filesystem::remove(home_ + "/XDG_STATE_HOME/com.tessaro.dorvik/agent.log");  // one log per round
    agent_ = std::make_unique<AgentProcess>(TQ_AGENT, home_, std::vector<std::string>{"TQ_TEST_API_BASE_URL=" + base_url});
  }
  // The agent's menu, once it offers `first` as its first entry of its own.
  bool wait_menu(const std::string& service, const std::string& first, Entry& menu) {
    return spin_until([&] {
      menu = menu_layout(service);
      return menu.children.size() > 2 && menu.children[2].label.rfind(first, 0) == 0;
    });
  }
  bool log_has(const std::string& text) {
    return read_all(home_ + "/XDG_STATE_HOME/com.tessaro.dorvik/agent.log").find(text) != std::string::npos;
  }

  std::string home_ = fresh_dir("tq-panel-agent-home");
  std::unique_ptr<AgentProcess> agent_;
};

TEST_P(PanelSession, TheArtworkAndATickingTimeOnALightAndADarkPanel) {
  DevServer server(TQ_DEVSERVER, "tq-panel-server", {"--quiet"});
  ASSERT_FALSE(server.base_url().empty()) << server.output();
  const std::string panel_name = GetParam() == Panel::kXfce ? "XFCE" : "LXQt";

  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark panel" : "light panel");
    const std::string shot = "panel-" + name() + (dark ? "-dark-" : "-light-");
    const std::string token = server.member_refresh_token();
    ASSERT_FALSE(token.empty()) << server.output();
    ASSERT_TRUE(store_refresh_token(token));
    RealPanel panel(GetParam(), dark);
    ASSERT_TRUE(spin_until([] { return RealPanel::name_has_owner("org.kde.StatusNotifierWatcher"); }))
        << "the panel never hosted a tray\n" << panel.output();
    start_agent(server.base_url());
    ASSERT_TRUE(spin_until([&] { return log_has("status item hosted by " + panel_name); })) << "not hosted by the panel";
    const std::string item = agent_status_item();
    ASSERT_FALSE(item.empty());
    Entry menu;
    ASSERT_TRUE(wait_menu(item, "Start timer", menu)) << "never signed in";

    // Stopped: the artwork (gold and dark, many colours: not a flat disc; on XFCE's dark
    // panel, which asks for symbolic icons, the mark in the panel's light text colour),
    // today's total in the time tiles, and nothing moves.
    const bool symbolic = dark && GetParam() == Panel::kXfce;
    Strip stopped;
    ASSERT_TRUE(spin_until([&] {
      stopped = capture_strip();
      const Seen seen = look(stopped);
      const bool artwork = symbolic ? seen.gold == 0 && seen.light > 20 : seen.gold > 20;
      return artwork && seen.chip > 100;
    })) << "no artwork" << (symbolic ? " (symbolic)" : "") << " and today's total";
    // The panel may still be laying out the item's first frames (a slow build shows the
    // tiles a moment after the icon): wait until one capture equals the next before
    // asking that nothing moves.
    ASSERT_TRUE(spin_until([&] {
      spin_until([] { return false; }, std::chrono::milliseconds(300));
      Strip next = capture_strip();
      const bool settled = changed_columns(stopped, next).second < 0;
      stopped = std::move(next);
      return settled;
    })) << "the stopped panel never settles";
    save(stopped, shot + "stopped.png");
    if (!symbolic) {
      EXPECT_GT(look(stopped).colours.size(), 12u) << "a flat disc has few colours";
    }
    spin_until([] { return false; }, std::chrono::milliseconds(1500));
    const auto [still_left, still_right] = changed_columns(stopped, capture_strip());
    EXPECT_EQ(still_right, -1) << "the panel changed while stopped, columns " << still_left << " to " << still_right;

    // Start a timer from the menu: the time shows as tiles and its seconds tick.
    ASSERT_TRUE(click(item, menu, "★ Website Redesign") || click(item, menu, "Website Redesign"));
    Strip first;
    ASSERT_TRUE(spin_until([&] {
      first = capture_strip();
      const Seen seen = look(first);
      return seen.chip > 300 && seen.ink > 10;
    })) << "no running time in the panel";
    save(first, shot + "running.png");
    Strip second;
    ASSERT_TRUE(spin_until([&] {
      second = capture_strip();
      return changed_columns(first, second).second >= 0;
    }, std::chrono::seconds(5))) << "the time does not tick" << debug_tiles(item);
    save(second, shot + "running-next-second.png");
    // From one second to the next only the seconds tile changes: a narrow band of the
    // strip. (A slow build may catch the other tiles still settling; a later second then
    // shows the band.)
    bool narrow = false;
    std::pair<int, int> cols{-1, -1};
    for (int i = 0; i < 5 && !narrow; ++i) {
      Strip next;
      if (!spin_until([&] {
            next = capture_strip();
            return changed_columns(second, next).second >= 0;
          }, std::chrono::seconds(3)))
        break;
      cols = changed_columns(second, next);
      narrow = cols.second - cols.first < 40;
      second = next;
    }
    EXPECT_TRUE(narrow) << "columns " << cols.first << " to " << cols.second;

    if (!dark) {
      // A tile answers a host's reads as an item does, and a click on it opens the popover.
      const std::string tile = a_time_tile(item);
      ASSERT_FALSE(tile.empty()) << debug_tiles(item);
      // Its own Id and a title that sorts after the item's; its menu is the item's.
      EXPECT_EQ(string_property(tile, "Id").rfind("tq-tray-time-", 0), 0u) << string_property(tile, "Id");
      EXPECT_GT(string_property(tile, "Title"), string_property(item, "Title"));
      EXPECT_EQ(string_property(tile, "Menu"), "/MenuBar");
      const Entry tile_menu = menu_layout(tile);
      const Entry item_menu = menu_layout(item);
      ASSERT_GT(item_menu.children.size(), 2u);
      ASSERT_EQ(tile_menu.children.size(), item_menu.children.size());
      for (size_t i = 0; i < item_menu.children.size(); ++i)
        EXPECT_EQ(tile_menu.children[i].label, item_menu.children[i].label) << i;
      // The row's tiles (named in the row's order) have titles that sort in that order.
      std::vector<std::pair<int, std::string>> row;
      for (const std::string& s : bus_names(item.substr(0, item.size() - 1)))
        if (s != item) row.emplace_back(std::stoi(s.substr(s.rfind('-') + 1)), string_property(s, "Title"));
      std::sort(row.begin(), row.end());
      for (size_t i = 1; i < row.size(); ++i) EXPECT_LT(row[i - 1].second, row[i].second) << debug_tiles(item);
      const auto all = all_properties(tile);
      EXPECT_EQ(all.size(), 19u);
      for (const auto& [name, printed] : all) {  // GetAll and each Get agree
        GVariant* v = property(tile, name);
        ASSERT_NE(v, nullptr) << name;
        gchar* one = g_variant_print(v, TRUE);
        EXPECT_EQ(one, printed) << name;
        g_free(one);
        g_variant_unref(v);
      }
      EXPECT_EQ(property(tile, "NoSuchProperty"), nullptr);
      EXPECT_EQ(icon_pixmap(tile).sizes, 6u) << "16, 22, 24, 32, 44 and 48 px";
      ASSERT_TRUE(activate(tile, 600, 16));
      EXPECT_TRUE(wait_window("Tessaro Dorvik", 320, 500)) << "no popover from a click on a tile";
    }

    ASSERT_TRUE(wait_menu(item, "Stop timer", menu));
    ASSERT_TRUE(click(item, menu, menu.children[2].label));
    ASSERT_TRUE(wait_menu(item, "Start timer", menu));
    agent_.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(Panels, PanelSession, ::testing::Values(Panel::kXfce, Panel::kLxqt),
                         [](const auto& info) { return info.param == Panel::kXfce ? "Xfce" : "Lxqt"; });

}  // namespace
}  // namespace tq::session
