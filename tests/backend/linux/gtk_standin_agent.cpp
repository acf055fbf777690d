// A stand-in agent on the real GTK desktop, driven by the session test: it answers the page
// with a fixed snapshot and reports everything the desktop tells it as lines on stdout
// ("setup", "command get_snapshot {}", "menu tick", "tray activate 900 30", ...).
// Menu ids trigger desktop operations ("tick", "notify", "open_settings", "emit", "quit",
// "quit_now"). With TQ_STANDIN_FAIL_SETUP set, set-up fails.

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "backend/linux/libnotify_notifier.h"
#include "backend/linux/linux_desktop.h"
#include "state/snapshot.h"
#include "statusitem/panel_pictures.h"
#include "util/log.h"

namespace {

std::mutex out_mutex;

template <typename... Args>
void say(fmt::format_string<Args...> f, Args&&... args) {
  std::lock_guard lk(out_mutex);
  std::fputs((fmt::format(f, std::forward<Args>(args)...) + "\n").c_str(), stdout);
  std::fflush(stdout);
}

tq::Snapshot snapshot(tq::Phase phase) {
  tq::Snapshot s;
  s.phase = phase;
  s.online = true;
  s.version = "0.1.0";
  s.platform = "linux";
  s.today_seconds = 3 * 3600 + 25 * 60;
  s.week_seconds = 21 * 3600 + 5 * 60;
  s.screen_permission = true;
  if (phase != tq::Phase::kSignedOut) {
    tq::Me me;
    me.id = "u1";
    me.email = "ada@example.com";
    me.name = "Ada";
    me.role = "member";
    me.policy_accepted = true;
    me.workspace.name = "Dorvik Labs";
    s.user = me;
  }
  for (auto [id, name, pinned] : {std::tuple{"p1", "Alpha_Project", true}, {"p2", "Website", false},
                                  {"p3", "Support", false}}) {
    tq::Project p;
    p.id = id;
    p.name = name;
    p.pinned = pinned;
    s.projects.push_back(p);
  }
  return s;
}

std::vector<tq::MenuNode> menu(bool running) {
  using tq::MenuNode;
  std::vector<MenuNode> m;
  if (running) {
    m.push_back({"stop", "Stop timer (1:23)", true, false, {}});
  } else {
    m.push_back({"start_menu", "Start timer", true, false,
                 {{"start:p1", "★ Alpha_Project", true, false, {}}, {"start:p2", "Website", true, false, {}}}});
  }
  m.push_back({"", "", true, true, {}});
  m.push_back({"noop", "Connecting…", false, false, {}});
  m.push_back({"tick", "Tick", true, false, {}});
  m.push_back({"notify", "Notify", true, false, {}});
  m.push_back({"emit", "Emit", true, false, {}});
  m.push_back({"open_settings", "Settings…", true, false, {}});
  m.push_back({"open_url", "Open URL", true, false, {}});
  m.push_back({"quit", "Quit Tessaro Dorvik", true, false, {}});
  m.push_back({"quit_now", "Quit now", true, false, {}});
  return m;
}

}  // namespace

int main() {
  if (const char* state = std::getenv("XDG_STATE_HOME")) tq::log::init(std::filesystem::path(state) / "com.tessaro.dorvik");
  tq::SystemClock clock;
  // With TQ_STANDIN_WINDOW_IDLE set, the window process retires after that many seconds.
  const char* idle = std::getenv("TQ_STANDIN_WINDOW_IDLE");
  // TQ_STANDIN_WINDOW_PROGRAM names another window program (a copy without its web view).
  const char* program = std::getenv("TQ_STANDIN_WINDOW_PROGRAM");
  tq::LinuxDesktop desktop(clock, program != nullptr ? program : TQ_WINDOW_PROGRAM,
                           tq::Seconds(idle ? std::atoi(idle) : 60));
  tq::LibnotifyNotifier notifier(desktop);
  std::vector<std::jthread> repliers;

  tq::DesktopHandlers h;
  h.on_command = [&](const std::string& name, const nlohmann::ordered_json& args, auto reply) {
    say("command {} {}", name, args.dump());
    if (name == "get_snapshot") {
      // Answered from another thread, as the app's asynchronous commands are.
      repliers.emplace_back([reply] { reply(true, tq::to_json(snapshot(tq::Phase::kReady))); });
    } else if (name == "close_popover") {
      desktop.close_popover();
      say("popover open={}", desktop.popover_open() ? 1 : 0);
      reply(true, nullptr);
    } else {
      reply(false, "Unknown command");
    }
  };
  h.on_tray_activate = [&](int x, int y) {
    say("tray activate {} {}", x, y);
    if (desktop.popover_open()) {
      desktop.close_popover();
    } else {
      desktop.show_popover();
    }
    say("popover open={}", desktop.popover_open() ? 1 : 0);
  };
  h.on_second_launch = [&] {
    say("second launch");
    desktop.show_popover();
    say("popover open={}", desktop.popover_open() ? 1 : 0);
  };
  h.on_popover_focus_lost = [&] { say("popover focus lost open={}", desktop.popover_open() ? 1 : 0); };
  h.on_menu = [&](const std::string& id) {
    say("menu {}", id);
    if (id == "tick") {
      desktop.update_status_item({"running", tq::PanelPictures::icon(tq::IconState::kRunning, false, {}), "1:23:45", "00:00:00",
                                  {}, "Tessaro Dorvik — Tracking Website · 1:23", menu(true)});
    } else if (id == "notify") {
      notifier.notify("Tessaro Dorvik", "Test notification");
    } else if (id == "open_settings") {
      desktop.open_main_window("settings");
      say("popover open={}", desktop.popover_open() ? 1 : 0);
    } else if (id == "open_url") {
      desktop.open_url("https://example.com/welcome?from=tray&x=1");
    } else if (id == "emit") {
      desktop.emit_event("snapshot", tq::to_json(snapshot(tq::Phase::kSignedOut)).dump());
    } else if (id == "quit") {
      desktop.show_dialog({"Quit Tessaro Dorvik?", "Your timer is running.", {"Stop timer and quit", "Cancel"}},
                          [&](std::optional<std::string> button) {
                            say("dialog {}", button.value_or("(closed)"));
                            if (button == "Stop timer and quit") desktop.exit(0);
                          });
    } else if (id == "quit_now") {
      desktop.exit(0);
    }
  };
  desktop.set_handlers(h);

  const int code = desktop.run([&]() -> std::optional<std::string> {
    say("setup");
    if (std::getenv("TQ_STANDIN_FAIL_SETUP") != nullptr) return "no application data directory";
    desktop.update_status_item({"idle", tq::PanelPictures::icon(tq::IconState::kIdle, false, {}), std::nullopt, "", {},
                                  "Tessaro Dorvik — Timer stopped", menu(false)});
    return std::nullopt;
  });
  repliers.clear();
  say("exit {}", code);
  tq::log::shutdown();
  return code;
}
