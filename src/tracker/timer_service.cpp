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
    note_failure(store_, g, r.error());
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
  const std::optional<std::string> user = store_.user_id();
  // Minutes of the entry still waiting go first: a server hears of them before the stop.
  heartbeats_.sync_entry(run->entry_id);
  auto r = requests_.stop(run->entry_id, StopAt::kNow);
  OpStatus settled = settle_stop(g, *run, user, r);
  if (r) (void)totals_.refresh();
  return settled;
}

OpStatus TimerService::settle_stop(Generation g, const RunningInfo& run, const std::optional<std::string>& user,
                                   const ApiResult<Entry>& answer) {
  if (answer) {
    keep_stop_with_waiting_minutes(run.entry_id, user);
    store_.entry_stopped(g, run.entry_id, std::nullopt, true);
    return Ok{};
  }
  // Out of reach, or "try again later" after every attempt: no verdict on the stop (an
  // attempt may even have been applied), so it ends here and the sync tells the server.
  if (answer.error().is_undecided()) {
    stop_offline(g, run.entry_id, user);
    return Ok{};
  }
  note_failure(store_, g, answer.error());
  // The session ended under the stop: the user stopped all the same, so the stop waits
  // for their next sign-in rather than leaving the entry open to be resumed.
  if (answer.error().is_session_ended()) stop_offline(g, run.entry_id, user);
  return err(OpError::from(answer.error()));
}

void TimerService::keep_stop_with_waiting_minutes(const std::string& entry_id, const std::optional<std::string>& user) {
  // Minutes of the entry that could not be synced before the stop still wait. A server
  // that had closed the entry for silence meanwhile took the stop as it found the entry
  // and will end it where those minutes end; the stop time travels with them, so the
  // entry ends where the user stopped it.
  const std::optional<OfflineBuffer> waiting = offline_.find(entry_id);
  if (!waiting || waiting->heartbeats.empty() || waiting->stopped_at) return;
  offline_.record_stop(entry_id, user, activity_.take_sample(entry_id), format_rfc3339(clock_.now()));
}

// The server is out of reach: end the entry here and let the offline sync tell it later.
void TimerService::stop_offline(Generation g, const std::string& entry_id, const std::optional<std::string>& user) {
  offline_.record_stop(entry_id, user, activity_.take_sample(entry_id), format_rfc3339(clock_.now()));
  activity_.reset();
  store_.entry_stopped(g, entry_id, std::string(kStoppedOfflineNotice), false);
}

void TimerService::settle_leaving(Generation g, const RunningInfo& run, const std::optional<std::string>& user,
                                  const ApiResult<Entry>& answer) {
  // Only a refusal about the entry itself (closed, gone, someone else's) is a verdict;
  // no connection, an ended session or "try again later" leave the stop to the sync.
  const bool verdict = answer || !answer.error().waits_for_session();
  if (!verdict) {
    stop_offline(g, run.entry_id, user);
    return;
  }
  if (answer) keep_stop_with_waiting_minutes(run.entry_id, user);
  activity_.reset();
  store_.entry_stopped(g, run.entry_id, std::nullopt);
}

void TimerService::stop_before_quit(Millis limit) {
  std::unique_lock op(op_lock_, std::defer_lock);
  lock_cancelling(op, api_, requests_, clock_);
  if (const std::optional<RunningInfo> run = store_.running()) {
    const Generation g = store_.generation();
    const std::optional<std::string> user = store_.user_id();
    if (!op.owns_lock()) {
      stop_offline(g, run->entry_id, user);
    } else {
      settle_leaving(g, *run, user,
                     endpoints::stop_entry(api_, run->entry_id, StopAt::kNow, new_uuid_v4(), {.time_limit = limit}));
    }
  }
  api_.shutdown();  // before the lock is let go: nothing queued sends after the stop
}

void TimerService::end_for_sign_out(bool have_lock, Millis attempt_limit) {
  const std::optional<RunningInfo> run = store_.running();
  if (!run) return;
  const Generation g = store_.generation();
  const std::optional<std::string> user = store_.user_id();
  if (!have_lock) {
    stop_offline(g, run->entry_id, user);
    return;
  }
  settle_leaving(g, *run, user, requests_.stop(run->entry_id, StopAt::kNow, attempt_limit));
}

OpStatus TimerService::switch_project(const std::string& project_id) {
  std::lock_guard op(op_lock_);
  const std::optional<RunningInfo> run = store_.running();
  if (run && run->project_id == project_id) return Ok{};
  if (run) {
    const Generation g = store_.generation();
    const std::optional<std::string> user = store_.user_id();
    heartbeats_.sync_entry(run->entry_id);
    auto r = requests_.stop(run->entry_id, StopAt::kNow);
    if (!r) {
      note_failure(store_, g, r.error());
      // Without a verdict on the stop (the server may have applied an attempt whose answer
      // was lost, or the session ended under it) the old entry ends here as an offline stop
      // would; nothing is started.
      if (r.error().waits_for_session()) stop_offline(g, run->entry_id, user);
      return err(OpError::from(r.error()));
    }
    keep_stop_with_waiting_minutes(run->entry_id, user);
    store_.entry_stopped(g, run->entry_id, std::nullopt);
  }
  OpStatus started = start_locked(project_id);
  (void)totals_.refresh();
  return started;
}

}  // namespace tq
