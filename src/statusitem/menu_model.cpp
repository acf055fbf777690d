#include "statusitem/menu_model.h"

#include <fmt/format.h>

#include "statusitem/panel_text.h"
#include "util/duration_format.h"

namespace tq {

MenuEntry MenuEntry::item(std::string id, std::string text, bool enabled) {
  return MenuEntry{Kind::kItem, std::move(id), std::move(text), enabled, {}};
}
MenuEntry MenuEntry::info(std::string text) { return item("noop", std::move(text), false); }
MenuEntry MenuEntry::separator() { return MenuEntry{Kind::kSeparator, "", "", true, {}}; }
MenuEntry MenuEntry::submenu(std::string id, std::string text, std::vector<MenuEntry> children) {
  return MenuEntry{Kind::kSubmenu, std::move(id), std::move(text), true, std::move(children)};
}

namespace {

std::string running_elapsed(const Snapshot& s, int64_t now_ms) {
  if (!s.running) return "0:00";
  return format_hours_minutes(elapsed_seconds(*s.running, now_ms, s.server_offset_ms));
}

// One entry per project in the snapshot's order, the pinned ones starred; an empty list
// gives a disabled submenu holding only "No projects assigned".
MenuEntry project_submenu(const Snapshot& s, const std::string& id, const std::string& text,
                          const std::string& id_prefix, const std::string* skip_id) {
  std::vector<MenuEntry> children;
  for (const Project& p : s.projects) {
    if (skip_id && p.id == *skip_id) continue;
    children.push_back(MenuEntry::item(id_prefix + p.id, (p.pinned ? "★ " : "") + p.name));
  }
  if (children.empty()) {
    MenuEntry empty = MenuEntry::submenu(id, text, {MenuEntry::info("No projects assigned")});
    empty.enabled = false;
    return empty;
  }
  return MenuEntry::submenu(id, text, std::move(children));
}

void add_first_block(Menu& m, const Snapshot& s, int64_t now_ms) {
  switch (s.phase) {
    case Phase::kSignedOut:
      m.push_back(MenuEntry::item("sign_in", "Sign in…"));
      break;
    case Phase::kNeedsPolicy:
      m.push_back(MenuEntry::item("open_main", "Review tracking policy…"));
      break;
    case Phase::kLoading:
      m.push_back(MenuEntry::info(s.online ? "Connecting…" : "Offline — retrying…"));
      break;
    case Phase::kReady:
      m.push_back(project_submenu(s, "start_menu", "Start timer", "start:", nullptr));
      break;
    case Phase::kRunning:
      if (s.pending_idle) {
        m.push_back(MenuEntry::item("idle_review", "You were idle: keep or discard that time…"));
      }
      if (!s.screen_permission) {
        m.push_back(MenuEntry::item("fix_permission", "Screenshots paused: allow screen capture…"));
      }
      m.push_back(MenuEntry::item("stop", fmt::format("Stop timer ({})", running_elapsed(s, now_ms))));
      m.push_back(project_submenu(s, "switch_menu", "Switch project", "switch:",
                                  s.running ? &s.running->project_id : nullptr));
      break;
    case Phase::kRecovery:
      if (s.recovery) {
        m.push_back(MenuEntry::info(fmt::format("Timer left running: {} ({})", s.recovery->project_name,
                                                format_hours_minutes(s.recovery->duration_seconds))));
        if (s.recovery->this_device) m.push_back(MenuEntry::item("recovery_resume", "Resume timer"));
        m.push_back(MenuEntry::item("recovery_stop", "Stop at last sync"));
      }
      break;
  }
}

void add_middle_block(Menu& m, const Snapshot& s, int64_t now_ms) {
  const int64_t since_totals =
      s.phase == Phase::kRunning ? floor_div(now_ms - s.totals_at_ms, 1000) : 0;
  m.push_back(MenuEntry::separator());
  m.push_back(MenuEntry::info(fmt::format("Today {}  ·  This week {}",
                                          format_hours_minutes(s.today_seconds + since_totals),
                                          format_hours_minutes(s.week_seconds + since_totals))));
  m.push_back(MenuEntry::separator());
  m.push_back(MenuEntry::item("add_time", "Add manual time…"));
  m.push_back(MenuEntry::item("edit_time", "Edit time…"));
  const std::string role = s.user ? s.user->role : "member";
  if (role == "admin" || role == "manager") {
    std::vector<MenuEntry> children{MenuEntry::item("new_project", "New project…"),
                                    MenuEntry::item("manage_projects", "Manage projects…")};
    if (role == "admin") children.push_back(MenuEntry::item("invite_user", "Invite user…"));
    m.push_back(MenuEntry::submenu("projects_menu", "Projects", std::move(children)));
  } else {
    m.push_back(MenuEntry::item("manage_projects", "Projects…"));
  }
  if (s.queued_manual != 0) {
    m.push_back(MenuEntry::info(fmt::format("{} manual {} waiting to sync", s.queued_manual,
                                            s.queued_manual == 1 ? "entry" : "entries")));
  }
  m.push_back(MenuEntry::item("open_dashboard", "Open dashboard"));
}

void add_last_block(Menu& m, const Snapshot& s) {
  m.push_back(MenuEntry::separator());
  if (s.update) {
    if (s.update->managed_by == InstallManager::kPackage) {
      m.push_back(MenuEntry::info(fmt::format("Version {} comes with system updates", s.update->version)));
    } else if (s.update->installing) {
      m.push_back(MenuEntry::item("install_update", fmt::format("Installing {}…", s.update->version), false));
    } else {
      m.push_back(MenuEntry::item("install_update", fmt::format("Restart to update to {}", s.update->version)));
    }
  }
  if (s.user) {
    m.push_back(MenuEntry::item("open_settings", "Settings…"));
    m.push_back(MenuEntry::item("sign_out", "Sign out"));
  }
  m.push_back(MenuEntry::item("quit", "Quit Tessaro Dorvik"));
}

}  // namespace

std::string tooltip_text(const Snapshot& s, int64_t now_ms) {
  std::string status;
  switch (s.phase) {
    case Phase::kSignedOut: status = "Signed out"; break;
    case Phase::kNeedsPolicy: status = "Review the tracking policy"; break;
    case Phase::kRecovery: status = "A timer was left running"; break;
    case Phase::kRunning:
      if (s.running) {
        status = fmt::format("Tracking {} · {}", s.running->project_name, running_elapsed(s, now_ms));
        break;
      }
      [[fallthrough]];
    default: status = "Timer stopped"; break;
  }
  return fmt::format("Tessaro Dorvik — {}{}", status, s.online ? "" : " · offline");
}

Menu build_menu(const Snapshot& s, int64_t now_ms) {
  Menu m;
  add_first_block(m, s, now_ms);
  if (s.phase == Phase::kReady || s.phase == Phase::kRunning || s.phase == Phase::kRecovery) {
    add_middle_block(m, s, now_ms);
  }
  add_last_block(m, s);
  return m;
}

}  // namespace tq
