#include "tracker/timer_service.h"

#include "api/endpoints.h"
#include "tracker/failures.h"
#include "util/rfc3339.h"
#include "util/uuid.h"

namespace tq {

OpStatus TimerService::start_locked(const std::string& project_id) {
  const Generation g = store_.generation();
  auto r = requests_.start(project_id);
  if (!r) {
    note_failure(store_, r.error());
    if (r.error().is_network()) return err(OpError::unreachable(op_code::kStartUnreachable, r.error().detail));
    if (r.error().is_rejected("timer_running")) {
      if (auto found = recovery_.check()) store_.open_entry_found(g, std::move(found).value());
    }
    return err(OpError::from(r.error()));
  }
  activity_.reset();
  const Entry& entry = *r;
  store_.entry_started(g, RunningInfo{entry.id, entry.project_id, store_.project_name(project_id),
                                      parse_rfc3339_ms(entry.started_at, clock_.now_ms())});
  return Ok{};
}

OpStatus TimerService::start(const std::string& project_id) {
  std::lock_guard op(op_lock_);
  if (store_.phase() == Phase::kRunning) return err(OpError::refused(op_code::kAlreadyRunning));
  return start_locked(project_id);
}

OpStatus TimerService::stop() {
  std::lock_guard op(op_lock_);
  const std::optional<RunningInfo> run = store_.running();
  if (!run) return Ok{};
  const Generation g = store_.generation();
  auto r = requests_.stop(run->entry_id, StopAt::kNow);
  OpStatus settled = settle_stop(g, run->entry_id, r);
  if (r) (void)totals_.refresh();
  return settled;
}

OpStatus TimerService::settle_stop(Generation g, const std::string& entry_id, const ApiResult<Entry>& answer) {
  if (answer) {
    store_.entry_stopped(g, entry_id, std::nullopt, true);
    return Ok{};
  }
  if (!answer.error().is_network()) {
    note_failure(store_, answer.error());
    return err(OpError::from(answer.error()));
  }
  stop_offline(g, entry_id);
  return Ok{};
}

// The server is out of reach: end the entry here and let the offline sync tell it later.
void TimerService::stop_offline(Generation g, const std::string& entry_id) {
  offline_.record_stop(entry_id, activity_.take_sample(entry_id), format_rfc3339(clock_.now()));
  activity_.reset();
  store_.entry_stopped(g, entry_id, std::string(kStoppedOfflineNotice), false);
}

OpStatus TimerService::stop_before_quit(Millis limit) {
  std::unique_lock op(op_lock_, std::defer_lock);
  lock_cancelling(op, api_, clock_);
  const std::optional<RunningInfo> run = store_.running();
  if (!run) return Ok{};
  const Generation g = store_.generation();
  if (!op.owns_lock()) {
    stop_offline(g, run->entry_id);
    return Ok{};
  }
  return settle_stop(g, run->entry_id,
                     endpoints::stop_entry(api_, run->entry_id, StopAt::kNow, new_uuid_v4(), {.time_limit = limit}));
}

OpStatus TimerService::switch_project(const std::string& project_id) {
  std::lock_guard op(op_lock_);
  const std::optional<RunningInfo> run = store_.running();
  if (run && run->project_id == project_id) return Ok{};
  if (run) {
    const Generation g = store_.generation();
    auto r = requests_.stop(run->entry_id, StopAt::kNow);
    if (!r) {
      note_failure(store_, r.error());
      return err(OpError::from(r.error()));
    }
    store_.entry_stopped(g, run->entry_id, std::nullopt);
  }
  OpStatus started = start_locked(project_id);
  (void)totals_.refresh();
  return started;
}

bool TimerService::stop_locally(Generation g, const std::string& entry_id, std::string notice) {
  const std::optional<RunningInfo> run = store_.running();
  if (!run || run->entry_id != entry_id) return false;
  activity_.reset();
  return store_.entry_stopped(g, entry_id, std::move(notice));
}

}  // namespace tq
