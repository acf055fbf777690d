#include "tracker/heartbeat_service.h"

#include <fmt/format.h>

#include "api/endpoints.h"
#include "tracker/failures.h"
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

// The server has not judged the waiting time: it could not be reached, the session ended
// (the time waits for the next sign-in), or it asked to be asked again later.
bool must_wait(const ApiError& e) { return e.is_network() || e.is_session_ended() || e.is_rate_limited(); }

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

void HeartbeatService::tick() {
  if (!offline_.empty()) {
    auto synced = sync_all();
    if (!synced) {
      note_failure(store_, synced.error());
      if (auto run = store_.running()) offline_.append(run->entry_id, activity_.take_sample(run->entry_id));
      return;
    }
  }
  const std::optional<RunningInfo> run = store_.running();
  if (!run) return;
  const Generation g = store_.generation();

  std::optional<PendingHeartbeat> pending;
  {
    std::lock_guard lk(pending_m_);
    if (pending_ && pending_->heartbeat.entry_id == run->entry_id) pending = pending_;
  }
  if (!pending) {
    pending = PendingHeartbeat{activity_.take_sample(run->entry_id), new_uuid_v4()};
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
    if (r->status != "open") timer_.stop_locally(g, run->entry_id, server_stop_notice(r->stopped_reason));
    return;
  }
  const ApiError& e = r.error();
  if (e.is_network()) {
    std::optional<PendingHeartbeat> moved;
    {
      std::lock_guard lk(pending_m_);
      moved.swap(pending_);
    }
    Heartbeat hb = moved ? moved->heartbeat : pending->heartbeat;
    hb.client_time = format_rfc3339(clock_.now());
    offline_.append(run->entry_id, std::move(hb));
    note_failure(store_, e);
  } else if (e.is_session_ended()) {
    note_failure(store_, e);  // the heartbeat stays pending and is resent with its key
  } else if (e.is_rejected("entry_closed") || e.is_rejected("not_owner")) {
    clear_pending();
    timer_.stop_locally(g, run->entry_id, kAsleepNotice);
  } else {
    clear_pending();
  }
}

HeartbeatService::SyncOutcome HeartbeatService::sync_offline() {
  auto r = sync_all();
  if (r) return r.value();
  // An ended session signs out here as everywhere else; the time waits for the sign-in.
  if (r.error().is_session_ended()) note_failure(store_, r.error());
  return SyncOutcome::kUnreachable;
}

Result<HeartbeatService::SyncOutcome, ApiError> HeartbeatService::sync_all() {
  const std::vector<OfflineBuffer> waiting = offline_.all();
  if (waiting.empty()) return SyncOutcome::kNothing;
  const Generation g = store_.generation();
  const std::optional<RunningInfo> run = store_.running();
  Verdicts verdicts;
  bool sent = false;
  for (const OfflineBuffer& buffer : waiting) {
    if (buffer.heartbeats.empty() && !buffer.stopped_at) {
      offline_.drop_if_empty(buffer.entry_id);
      continue;
    }
    auto r = sync_one(buffer, run && run->entry_id == buffer.entry_id, verdicts);
    if (!r) {
      tell(g, run, std::move(verdicts));  // what the earlier entries' answers said
      return err(r.error());
    }
    sent = true;
  }
  tell(g, run, std::move(verdicts));
  return sent ? SyncOutcome::kDone : SyncOutcome::kNothing;
}

Result<void, ApiError> HeartbeatService::sync_one(const OfflineBuffer& buffer, bool still_running,
                                                  Verdicts& verdicts) {
  const size_t count = buffer.heartbeats.size();
  if (count == 0) {
    // Only an offline stop: close the entry at its last heartbeat, once.
    auto r = endpoints::stop_entry(api_, buffer.entry_id, StopAt::kLastHeartbeat, std::nullopt);
    if (!r && must_wait(r.error())) return err(r.error());
    offline_.remove_sent(buffer.entry_id, 0, buffer.stopped_at);
    return Ok{};
  }

  SyncRequest body{format_rfc3339(clock_.now()), buffer.heartbeats, still_running, buffer.stopped_at};
  auto r = endpoints::sync_entry(api_, buffer.entry_id, body);
  if (!r) {
    if (must_wait(r.error())) return err(r.error());
    offline_.remove_sent(buffer.entry_id, count, buffer.stopped_at);
    verdicts.notices.push_back(fmt::format(
        "Offline time couldn't be synced: {}. Add it as manual time if needed.", r.error().display_text()));
    if (still_running) verdicts.stop_notice = "The timer was stopped while you were offline.";
    return Ok{};
  }
  offline_.remove_sent(buffer.entry_id, count, buffer.stopped_at);
  store_.connection_changed(true);
  const SyncInfo& info = r->sync;
  if (info.rejected != 0 || info.accepted == 0)
    verdicts.notices.push_back(fmt::format(
        "Synced {} offline minute(s); {} weren't counted because {}. Add them as manual time if you were working.",
        info.accepted, info.rejected, rejection_words(info.reason)));
  if (still_running && (r->status != "open" || !info.still_running))
    verdicts.stop_notice = "The timer stopped at the end of your offline time. Start it again to keep tracking.";
  verdicts.refresh_totals = true;
  return Ok{};
}

void HeartbeatService::tell(Generation g, const std::optional<RunningInfo>& run, Verdicts verdicts) {
  // The verdict and the stop reach the user together: one notice, verdict first.
  std::vector<std::string> sentences = std::move(verdicts.notices);
  bool told = false;
  if (verdicts.stop_notice && run) {
    sentences.push_back(*verdicts.stop_notice);
    told = timer_.stop_locally(g, run->entry_id, joined(sentences));
    if (!told) sentences.pop_back();
  }
  if (!told && !sentences.empty()) store_.notice_changed(joined(sentences));
  if (verdicts.refresh_totals) (void)totals_.refresh();
}

}  // namespace tq
