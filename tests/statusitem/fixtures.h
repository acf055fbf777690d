#pragma once
// Snapshots and a readable form of the menu for the status-item tests.

#include <string>
#include <vector>

#include "state/snapshot.h"
#include "statusitem/menu_model.h"

namespace tq::test {

// 2024-05-01T10:00:00Z local time.
inline constexpr int64_t kNowMs = 1'714'557'600'000;

inline Me user_with_role(const std::string& role) {
  Me me;
  me.id = "u1";
  me.email = "ada@example.com";
  me.name = "Ada";
  me.role = role;
  me.policy_version = "3";
  me.policy_accepted = true;
  me.workspace.name = "Acme";
  return me;
}

inline Project project(const std::string& id, const std::string& name, bool pinned = false) {
  Project p;
  p.id = id;
  p.name = name;
  p.client = "Client " + name;
  p.pinned = pinned;
  return p;
}

// Signed in as a member, ready, two projects, online, screen capture allowed.
inline Snapshot ready_snapshot() {
  Snapshot s;
  s.phase = Phase::kReady;
  s.user = user_with_role("member");
  s.projects = {project("p1", "Website", true), project("p2", "Backend")};
  s.today_seconds = 3 * 3600 + 49 * 60;
  s.week_seconds = 20 * 3600 + 5 * 60;
  s.totals_at_ms = kNowMs;
  s.screen_permission = true;
  s.version = "0.1.0";
  s.platform = "linux";
  return s;
}

// Running on p2 for 1 h 30 min 15 s of server time; the server clock 7 s ahead.
inline Snapshot running_snapshot() {
  Snapshot s = ready_snapshot();
  s.phase = Phase::kRunning;
  s.server_offset_ms = 7'000;
  s.running = RunningInfo{"e1", "p2", "Backend", kNowMs + 7'000 - (90 * 60 + 15) * 1000};
  return s;
}

// One line per entry: "id: text", " [off]" when disabled, "---" for separators, and a
// submenu's entries indented under it.
inline std::vector<std::string> describe(const Menu& menu, const std::string& indent = "") {
  std::vector<std::string> out;
  for (const MenuEntry& e : menu) {
    if (e.kind == MenuEntry::Kind::kSeparator) {
      out.push_back(indent + "---");
      continue;
    }
    out.push_back(indent + e.id + ": " + e.text + (e.enabled ? "" : " [off]") +
                  (e.kind == MenuEntry::Kind::kSubmenu ? " >" : ""));
    for (const std::string& line : describe(e.children, indent + "  ")) out.push_back(line);
  }
  return out;
}

}  // namespace tq::test
