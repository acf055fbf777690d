#include "tracker/recovery_service.h"

#include "api/endpoints.h"
#include "tracker/failures.h"
#include "util/rfc3339.h"

namespace tq {

ApiResult<FoundEntry> RecoveryService::check() {
  auto r = endpoints::open_entry(api_);
  if (!r) return err(r.error());

  const std::optional<std::string> remembered = settings_.get().resume_entry_after_restart;
  if (remembered) settings_.update([](Settings& s) { s.resume_entry_after_restart.reset(); });  // used once

  const std::optional<Entry>& entry = r->entry;
  if (!entry || offline_.stop_waits(entry->id)) return FoundEntry{};
  const int64_t started_ms = parse_rfc3339_ms(entry->started_at, clock_.now_ms());
  const std::string name = entry->project_name.value_or("");
  if (entry->this_device == true && remembered == entry->id)
    return FoundEntry{RunningInfo{entry->id, entry->project_id, name, started_ms}};
  return FoundEntry{
      RecoveryInfo{entry->id, name, started_ms, entry->duration_seconds, entry->this_device.value_or(false)}};
}

OpStatus RecoveryService::resume() {
  std::lock_guard op(op_lock_);
  const std::optional<RecoveryInfo> rec = store_.recovery();
  if (!rec) return Ok{};
  if (!rec->this_device) return err(OpError::refused(op_code::kOtherDevice));
  const Generation g = store_.generation();
  auto r = endpoints::open_entry(api_);
  if (!r) return err(OpError::from(r.error()));
  if (!r->entry || r->entry->id != rec->entry_id) {
    store_.recovery_closed(g, rec->entry_id, "That timer was already closed at its last sync. Start a new one.");
    return Ok{};
  }
  store_.entry_resumed(g, rec->entry_id,
                       RunningInfo{rec->entry_id, r->entry->project_id, rec->project_name, rec->started_at_ms});
  return Ok{};
}

OpStatus RecoveryService::stop() {
  std::lock_guard op(op_lock_);
  const std::optional<RecoveryInfo> rec = store_.recovery();
  if (!rec) return Ok{};
  const Generation g = store_.generation();
  auto r = requests_.stop(rec->entry_id, StopAt::kLastHeartbeat);
  if (!r) {
    note_failure(store_, g, r.error());
    return err(OpError::from(r.error()));
  }
  store_.recovery_closed(g, rec->entry_id, std::nullopt);
  (void)totals_.refresh();
  return Ok{};
}

}  // namespace tq
