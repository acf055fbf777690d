// The heartbeat every minute, the offline buffer and its sync.
#include <fmt/format.h>

#include "api/endpoints.h"
#include "tracker/tracker.h"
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

// The server has not judged the buffered time: it could not be reached, the session
// ended (the time waits for the next sign-in), or it asked to be asked again later.
bool buffer_waits(const ApiError& e) { return e.is_network() || e.is_session_ended() || e.is_rate_limited(); }

std::string rejection_words(const std::optional<std::string>& reason) {
  if (reason == "gap") return "the computer was asleep for part of it";
  if (reason == "future" || reason == "not_monotonic") return "this computer's clock looked wrong";
  if (reason == "too_long_offline") return "it was more than 2 hours";
  return "it couldn't be verified";
}

}  // namespace

void Tracker::write_buffer(const std::optional<OfflineBuffer>& buffer) {
  store_offline_buffer(offline_path_, buffer);  // the disk copy first
  std::lock_guard lk(offline_m_);
  offline_ = buffer;
}

void Tracker::append_to_buffer(const std::string& entry_id, Heartbeat heartbeat) {
  std::optional<OfflineBuffer> current = offline_buffer();
  OfflineBuffer buffer = current && current->entry_id == entry_id ? *current : OfflineBuffer{entry_id, {}, {}};
  if (buffer.heartbeats.size() < kMaxBufferedHeartbeats) buffer.heartbeats.push_back(std::move(heartbeat));
  write_buffer(buffer);
}

void Tracker::heartbeat_tick() {
  if (offline_buffer()) {
    auto synced = sync_buffer();
    if (!synced) {
      note_failure(synced.error());
      if (auto run = running()) append_to_buffer(run->entry_id, take_activity_sample(run->entry_id));
      return;
    }
  }
  const std::optional<RunningInfo> run = running();
  if (!run) return;

  std::optional<PendingHeartbeat> pending;
  {
    std::lock_guard lk(pending_m_);
    if (pending_heartbeat_ && pending_heartbeat_->heartbeat.entry_id == run->entry_id) pending = pending_heartbeat_;
  }
  if (!pending) {
    pending = PendingHeartbeat{take_activity_sample(run->entry_id), new_uuid_v4()};
    std::lock_guard lk(pending_m_);
    pending_heartbeat_ = pending;
  }

  auto r = endpoints::send_heartbeat(api_, pending->heartbeat, pending->key);
  auto clear_pending = [&] {
    std::lock_guard lk(pending_m_);
    pending_heartbeat_.reset();
  };
  if (r) {
    clear_pending();
    set_online(true);
    if (r->status != "open") stop_locally(run->entry_id, server_stop_notice(r->stopped_reason));
    return;
  }
  const ApiError& e = r.error();
  if (e.is_network()) {
    std::optional<PendingHeartbeat> moved;
    {
      std::lock_guard lk(pending_m_);
      moved.swap(pending_heartbeat_);
    }
    Heartbeat hb = moved ? moved->heartbeat : pending->heartbeat;
    hb.client_time = format_rfc3339(services_.clock.now());
    append_to_buffer(run->entry_id, std::move(hb));
    note_failure(e);
  } else if (e.is_session_ended()) {
    note_failure(e);  // the heartbeat stays pending and is resent with its key
  } else if (e.is_rejected("entry_closed") || e.is_rejected("not_owner")) {
    clear_pending();
    stop_locally(run->entry_id, kAsleepNotice);
  } else {
    clear_pending();
  }
}

Tracker::SyncOutcome Tracker::sync_offline() {
  auto r = sync_buffer();
  if (r) return r.value();
  // An ended session signs out here as everywhere else; the buffer waits for the sign-in.
  if (r.error().is_session_ended()) note_failure(r.error());
  return SyncOutcome::kUnreachable;
}

Result<Tracker::SyncOutcome, ApiError> Tracker::sync_buffer() {
  const std::optional<OfflineBuffer> buffer = offline_buffer();
  if (!buffer) return SyncOutcome::kNothing;
  if (buffer->heartbeats.empty() && !buffer->stopped_at) {
    write_buffer(std::nullopt);
    return SyncOutcome::kNothing;
  }
  const std::optional<RunningInfo> run = running();
  const bool still_running = run && run->entry_id == buffer->entry_id;

  if (buffer->heartbeats.empty()) {
    // Only an offline stop: close the entry at its last heartbeat, once.
    auto r = endpoints::stop_entry(api_, buffer->entry_id, StopAt::kLastHeartbeat, std::nullopt);
    if (!r && buffer_waits(r.error())) return err(r.error());
    write_buffer(std::nullopt);
    return SyncOutcome::kDone;
  }

  SyncRequest body{format_rfc3339(services_.clock.now()), buffer->heartbeats, still_running, buffer->stopped_at};
  auto r = endpoints::sync_entry(api_, buffer->entry_id, body);
  if (!r) {
    if (buffer_waits(r.error())) return err(r.error());
    write_buffer(std::nullopt);
    set_notice(fmt::format("Offline time couldn't be synced: {}. Add it as manual time if needed.",
                           r.error().display_text()));
    if (still_running) stop_locally(buffer->entry_id, "The timer was stopped while you were offline.");
    return SyncOutcome::kDone;
  }
  write_buffer(std::nullopt);
  set_online(true);
  const SyncInfo& info = r->sync;
  if (info.rejected != 0 || info.accepted == 0)
    set_notice(fmt::format(
        "Synced {} offline minute(s); {} weren't counted because {}. Add them as manual time if you were working.",
        info.accepted, info.rejected, rejection_words(info.reason)));
  if (still_running && (r->status != "open" || !info.still_running))
    stop_locally(buffer->entry_id,
                 "The timer stopped at the end of your offline time. Start it again to keep tracking.");
  refresh_totals();
  return SyncOutcome::kDone;
}

}  // namespace tq
