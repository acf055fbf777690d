#include "state/snapshot.h"

namespace tq {
namespace {
template <typename T>
ojson or_null(const std::optional<T>& v) {
  return v ? to_json(*v) : ojson(nullptr);
}
}  // namespace

std::string_view phase_text(Phase p) {
  switch (p) {
    case Phase::kLoading: return "loading";
    case Phase::kSignedOut: return "signed_out";
    case Phase::kNeedsPolicy: return "needs_policy";
    case Phase::kReady: return "ready";
    case Phase::kRunning: return "running";
    case Phase::kRecovery: return "recovery";
  }
  return "loading";
}

ojson to_json(const RunningInfo& r) {
  ojson j;
  j["entry_id"] = r.entry_id;
  j["project_id"] = r.project_id;
  j["project_name"] = r.project_name;
  j["started_at_ms"] = r.started_at_ms;
  return j;
}

ojson to_json(const RecoveryInfo& r) {
  ojson j;
  j["entry_id"] = r.entry_id;
  j["project_name"] = r.project_name;
  j["started_at_ms"] = r.started_at_ms;
  j["duration_seconds"] = r.duration_seconds;
  j["this_device"] = r.this_device;
  return j;
}

const char* install_manager_name(InstallManager m) {
  return m == InstallManager::kPackage ? "package" : "self";
}

ojson to_json(const UpdateInfo& u) {
  ojson j;
  j["version"] = u.version;
  j["installing"] = u.installing;
  j["managed_by"] = install_manager_name(u.managed_by);
  return j;
}

ojson to_json(const LastShot& s) {
  ojson j;
  j["id"] = text_or_null(s.id);
  j["at_ms"] = s.at_ms;
  j["status"] = s.status;
  j["deletable_until_ms"] = s.deletable_until_ms ? ojson(*s.deletable_until_ms) : ojson(nullptr);
  return j;
}

ojson to_json(const PendingIdle& p) {
  ojson j;
  j["entry_id"] = p.entry_id;
  j["from_ms"] = p.from_ms;
  j["to_ms"] = p.to_ms;
  return j;
}

ojson to_json(const Snapshot& s) {
  ojson j;
  j["phase"] = phase_text(s.phase);
  j["user"] = or_null(s.user);
  j["policy"] = or_null(s.policy);
  j["running"] = or_null(s.running);
  j["recovery"] = or_null(s.recovery);
  j["projects"] = ojson::array();
  for (const Project& p : s.projects) j["projects"].push_back(to_json(p));
  j["today_seconds"] = s.today_seconds;
  j["week_seconds"] = s.week_seconds;
  j["totals_at_ms"] = s.totals_at_ms;
  j["server_offset_ms"] = s.server_offset_ms;
  j["online"] = s.online;
  j["notice"] = text_or_null(s.notice);
  j["update"] = or_null(s.update);
  j["app_url"] = s.app_url;
  j["version"] = s.version;
  j["platform"] = s.platform;
  j["settings"] = to_json(s.settings);
  j["queued_manual"] = s.queued_manual;
  j["last_shot"] = or_null(s.last_shot);
  j["screen_permission"] = s.screen_permission;
  j["pending_idle"] = or_null(s.pending_idle);
  return j;
}

}  // namespace tq
