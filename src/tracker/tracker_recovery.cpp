// An entry found open at start-up or after a failed start: adopt it, or let the user
// resume it or stop it at its last heartbeat.
#include "api/endpoints.h"
#include "tracker/tracker.h"
#include "util/rfc3339.h"

namespace tq {

Result<void, ApiError> Tracker::open_entry_check() {
  auto r = endpoints::open_entry(api_);
  if (!r) return err(r.error());

  std::optional<std::string> remembered;
  edit_if([&](Snapshot& s) {
    remembered = s.settings.resume_entry_after_restart;
    if (!remembered) return false;
    s.settings.resume_entry_after_restart.reset();  // used once, whatever is open
    save_settings_locked();
    return true;
  });

  const std::optional<Entry>& entry = r->entry;
  if (!entry) {
    edit([](Snapshot& s) {
      s.phase = Phase::kReady;
      s.running.reset();
      s.recovery.reset();
    });
    return Ok{};
  }
  const int64_t started_ms = parse_rfc3339_ms(entry->started_at, services_.clock.now_ms());
  const std::string name = entry->project_name.value_or("");
  if (entry->this_device == true && remembered == entry->id) {
    edit([&](Snapshot& s) {
      s.running = RunningInfo{entry->id, entry->project_id, name, started_ms};
      s.recovery.reset();
      s.phase = Phase::kRunning;
    });
    return Ok{};
  }
  edit([&](Snapshot& s) {
    s.recovery = RecoveryInfo{entry->id, name, started_ms, entry->duration_seconds, entry->this_device.value_or(false)};
    s.running.reset();
    s.phase = Phase::kRecovery;
  });
  return Ok{};
}

std::optional<std::string> Tracker::resume_recovered() {
  {
    std::lock_guard op(op_lock_);
    const std::optional<RecoveryInfo> rec = recovery();
    if (!rec) return std::nullopt;
    if (!rec->this_device) return std::string("That timer is running on another device. Stop it there, or stop it here.");
    auto r = endpoints::open_entry(api_);
    if (!r) return r.error().display_text();
    if (!r->entry || r->entry->id != rec->entry_id) {
      edit([](Snapshot& s) {
        s.recovery.reset();
        s.phase = Phase::kReady;
        s.notice = "That timer was already closed at its last sync. Start a new one.";
      });
      return std::nullopt;
    }
    const std::string project_id = r->entry->project_id;
    edit([&](Snapshot& s) {
      s.running = RunningInfo{rec->entry_id, project_id, rec->project_name, rec->started_at_ms};
      s.recovery.reset();
      s.phase = Phase::kRunning;
    });
  }
  // Let the server see the resumed entry alive now rather than in a minute.
  heartbeat_tick();
  return std::nullopt;
}

std::optional<std::string> Tracker::stop_recovered() {
  std::lock_guard op(op_lock_);
  const std::optional<RecoveryInfo> rec = recovery();
  if (!rec) return std::nullopt;
  auto r = stop_request(rec->entry_id, StopAt::kLastHeartbeat);
  if (!r) {
    note_failure(r.error());
    return r.error().display_text();
  }
  edit([](Snapshot& s) {
    s.recovery.reset();
    s.phase = Phase::kReady;
  });
  refresh_totals();
  return std::nullopt;
}

}  // namespace tq
