#include "tracker/heartbeat_service.h"

#include <fmt/format.h>

#include "api/endpoints.h"
#include "tracker/failures.h"
#include "util/log.h"
#include "util/rfc3339.h"
#include "util/uuid.h"

namespace tq {
namespace {

constexpr const char* kAsleepNotice =
    "The timer was stopped while this computer was asleep. Time up to the last sync was kept.";

std::string server_stop_notice(const std::optional<std::string>& reason) {
  if (reason == "project_archived") return "This project was archived, so the timer stopped.";
  if (reason == "removed_from_project") return "You were removed from this project, so the timer stopped.";
  return "The timer was stopped.";
}

// Every waiting entry of the user (the tick's and the reconnect task's rounds).
bool every(const OfflineBuffer&) { return true; }

// The server has not judged the waiting time: it could not be reached, the session ended
// (the time waits for the next sign-in), or it asked to be asked again later.
bool must_wait(const ApiError& e) { return e.waits_for_session(); }

std::string rejection_words(const std::optional<std::string>& reason) {
  if (reason == "gap") return "the computer was asleep for part of it";
  if (reason == "future" || reason == "not_monotonic") return "this computer's clock looked wrong";
  if (reason == "too_long_offline") return "it was more than 2 hours";
  return "it couldn't be verified";
}

std::string joined(const std::vector<std::string>& sentences) {
  std::string out;
  for (const std::string& s : sentences) {
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

}  // namespace

bool HeartbeatService::stop_locally(Generation g, const std::string& entry_id, std::string notice) {
  const std::optional<RunningInfo> run = store_.running();
  if (!run || run->entry_id != entry_id) return false;
  activity_.reset();
  return store_.entry_stopped(g, entry_id, std::move(notice));
}

void HeartbeatService::tick() {
  std::lock_guard path(path_m_);
  const Generation g = store_.generation();
  const std::optional<RunningInfo> run = store_.running();
  Round round = sync_round(g, store_.user_id(), run, every);
  if (round.session_ended) return;
  if (!run) {
    if (round.waits) note_failure(store_, g, *round.waits);
    return;
  }
  if (round.running_waits) {
    // Its earlier minutes have not reached the server: this one joins them, in order.
    note_failure(store_, g, *round.waits);
    buffer_minute(g, *run, activity_.take_sample(run->entry_id));
    return;
  }
  send_live(g, *run);
}

void HeartbeatService::send_live(Generation g, const RunningInfo& run) {
  std::optional<PendingHeartbeat> pending;
  {
    std::lock_guard lk(pending_m_);
    if (pending_ && pending_->heartbeat.entry_id == run.entry_id) pending = pending_;
  }
  if (!pending) {
    pending = PendingHeartbeat{activity_.take_sample(run.entry_id), new_uuid_v4()};
    std::lock_guard lk(pending_m_);
    pending_ = pending;
  }

  auto r = endpoints::send_heartbeat(api_, pending->heartbeat, pending->key);
  auto clear_pending = [&] {
    std::lock_guard lk(pending_m_);
    pending_.reset();
  };
  if (r) {
    clear_pending();
    store_.connection_changed(true);
    if (r->status != "open") stop_locally(g, run.entry_id, server_stop_notice(r->stopped_reason));
    return;
  }
  const ApiError& e = r.error();
  if (e.is_undecided()) {
    // Not judged: the minute waits on disk, stamped with the time it was moved there.
    clear_pending();
    Heartbeat hb = pending->heartbeat;
    hb.client_time = format_rfc3339(clock_.now());
    buffer_minute(g, run, std::move(hb));
    note_failure(store_, g, e);
  } else if (e.is_session_ended()) {
    note_failure(store_, g, e);  // the heartbeat stays pending and is resent with its key
  } else if (e.is_rejected("entry_closed") || e.is_rejected("not_owner")) {
    clear_pending();
    stop_locally(g, run.entry_id, kAsleepNotice);
  } else {
    clear_pending();
  }
}

void HeartbeatService::buffer_minute(Generation g, const RunningInfo& run, Heartbeat hb) {
  const std::optional<RunningInfo> now_running = store_.running();
  if (store_.generation() != g || !now_running || now_running->entry_id != run.entry_id) {
    // The entry ended meanwhile (its stop covers this time) or the session did.
    log::info(log::kTracker, "heartbeat of entry {} dropped: the entry is no longer running", run.entry_id);
    return;
  }
  offline_.append(run.entry_id, store_.user_id(), std::move(hb));
}

HeartbeatService::SyncOutcome HeartbeatService::sync_offline() {
  std::lock_guard path(path_m_);
  const Generation g = store_.generation();
  Round round = sync_round(g, store_.user_id(), store_.running(), every);
  if (round.waits) return SyncOutcome::kUnreachable;
  return round.sent ? SyncOutcome::kDone : SyncOutcome::kNothing;
}

void HeartbeatService::sync_entry(const std::string& entry_id) {
  if (!offline_.holds(entry_id)) return;
  std::lock_guard path(path_m_);
  (void)sync_round(store_.generation(), store_.user_id(), store_.running(),
                   [&](const OfflineBuffer& b) { return b.entry_id == entry_id; });
}

void HeartbeatService::sync_stops(Generation g, const std::string& user_id) {
  if (offline_.empty()) return;
  std::lock_guard path(path_m_);
  (void)sync_round(g, user_id, std::nullopt, [](const OfflineBuffer& b) { return b.stopped_at.has_value(); });
}

HeartbeatService::Round HeartbeatService::sync_round(Generation g, const std::optional<std::string>& user,
                                                     const std::optional<RunningInfo>& run,
                                                     const std::function<bool(const OfflineBuffer&)>& which) {
  Round round;
  if (!user) return round;  // time waits for its user's session
  const std::optional<RecoveryInfo> offered = store_.recovery();
  for (const OfflineBuffer& buffer : offline_.all()) {
    if (!which(buffer)) continue;
    if (buffer.user_id && buffer.user_id != user) continue;  // another user's time
    const bool runs_here = run && run->entry_id == buffer.entry_id;
    // An entry offered for recovery stays open until the user chooses.
    const bool still_running = runs_here || (offered && offered->entry_id == buffer.entry_id);
    auto r = sync_one(buffer.entry_id, runs_here, still_running, round);
    if (r) continue;
    if (!round.waits) round.waits = r.error();
    if (runs_here) round.running_waits = true;
    if (r.error().is_session_ended()) {
      // Signs out (this session's, not a newer one); the time waits for the next sign-in.
      note_failure(store_, g, r.error());
      round.session_ended = true;
      break;
    }
  }
  tell(g, run, round);
  return round;
}

Result<void, ApiError> HeartbeatService::sync_one(const std::string& entry_id, bool runs_here, bool still_running,
                                                  Round& round) {
  // Batch after batch: the one already on the wire is sent as it was, then what came
  // after it, until nothing of the entry waits (each answer removes its batch). Whether
  // the running entry ends here is the last answer's to say: an earlier batch of stale
  // minutes alone can find the entry closed for silence, which a later one re-opens.
  std::optional<std::string> ends;
  while (true) {
    const std::optional<OfflineBuffer> out = offline_.batch_for(entry_id, still_running);
    if (!out) {
      offline_.drop_if_empty(entry_id);
      break;
    }
    if (auto r = send_batch(*out, runs_here, round, ends); !r) return r;
  }
  if (ends) round.stop_notice = std::move(ends);
  // Idle spans the user discarded whose answer was lost: the same request again.
  const std::optional<OfflineBuffer> left = offline_.find(entry_id);
  for (const IdleAdjustment& span : left ? left->discards : std::vector<IdleAdjustment>{}) {
    auto r = endpoints::adjust_entry(api_, entry_id, span);
    if (!r && must_wait(r.error())) return err(r.error());
    if (!r) log::warn(log::kTracker, "idle discard of entry {} refused: {}", entry_id, r.error().display_text());
    offline_.discard_done(entry_id, span);
    round.sent = true;
    round.refresh_totals = true;
  }
  return Ok{};
}

Result<void, ApiError> HeartbeatService::send_batch(const OfflineBuffer& out, bool runs_here, Round& round,
                                                    std::optional<std::string>& ends) {
  const std::string& entry_id = out.entry_id;
  if (!out.batch) {
    // Only an offline stop: close the entry at its last heartbeat, once.
    auto r = endpoints::stop_entry(api_, entry_id, StopAt::kLastHeartbeat, std::nullopt);
    if (!r && must_wait(r.error())) return err(r.error());
    offline_.stop_done(entry_id, *out.stopped_at);
    round.sent = true;
    return Ok{};
  }

  const SyncBatch& batch = *out.batch;
  SyncRequest body{format_rfc3339(clock_.now()), out.heartbeats, batch.still_running, out.stopped_at};
  auto r = endpoints::sync_entry(api_, entry_id, body, batch.key);
  if (!r) {
    if (must_wait(r.error())) return err(r.error());
    offline_.batch_done(entry_id, batch.key);
    round.sent = true;
    round.notices.push_back(fmt::format(
        "Offline time couldn't be synced: {}. Add it as manual time if needed.", r.error().display_text()));
    ends = runs_here ? std::optional<std::string>("The timer was stopped while you were offline.") : std::nullopt;
    return Ok{};
  }
  offline_.batch_done(entry_id, batch.key);
  round.sent = true;
  store_.connection_changed(true);
  const SyncInfo& info = r->sync;
  if (info.rejected != 0 || info.accepted == 0)
    round.notices.push_back(fmt::format(
        "Synced {} offline minute(s); {} weren't counted because {}. Add them as manual time if you were working.",
        info.accepted, info.rejected, rejection_words(info.reason)));
  ends.reset();
  if (runs_here && (r->status != "open" || !info.still_running))
    ends = "The timer stopped at the end of your offline time. Start it again to keep tracking.";
  round.refresh_totals = true;
  return Ok{};
}

void HeartbeatService::tell(Generation g, const std::optional<RunningInfo>& run, Round& round) {
  // The verdict and the stop reach the user together: one notice, verdict first. Both
  // belong to the session they were asked in.
  std::vector<std::string> sentences = std::move(round.notices);
  bool told = false;
  if (round.stop_notice && run) {
    sentences.push_back(*round.stop_notice);
    told = stop_locally(g, run->entry_id, joined(sentences));
    if (!told) sentences.pop_back();
  }
  if (!told && !sentences.empty()) store_.notice_for(g, joined(sentences));
  if (round.refresh_totals) (void)totals_.refresh();
}

}  // namespace tq
