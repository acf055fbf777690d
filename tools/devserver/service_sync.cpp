// The verdict on offline time. The agent sends the heartbeats it could not deliver; the
// server maps their client times onto its own clock (offset = server now - client_now)
// and walks them in order from the last heartbeat it saw itself (L):
//
//   "future"           client_time more than future_tolerance after client_now: 1 minute
//                      refused per heartbeat.
//   "not_monotonic"    client_time not after the previous heartbeat's: 1 minute each.
//   (already counted)  mapped time at or before L: the server has this minute already
//                      (its answer was lost); neither accepted nor refused.
//   "too_long_offline" mapped time more than max_offline after L: 1 minute each.
//   "overlap"          mapped time after the start of a later entry of the user.
//   "gap"              more than sync_gap between consecutive heartbeats (or between L
//                      and the first): the time between them, less the minute the later
//                      heartbeat stands for, is refused and deducted from the entry.
//
// Accepted minutes are the time from L to the last accepted heartbeat (E) less the gaps.
// The entry stays (or becomes again) open when the agent says it still runs, no stop
// time is given, E is within silence_close of now and no other entry of the user is
// open; otherwise it ends at E, or at stopped_at when that lies between L and E. An entry
// that the server closed for any reason other than silence takes no offline time
// ("entry_closed"). The reason reported is the one with the most refused minutes.

#include <algorithm>
#include <array>
#include <cmath>

#include "body_fields.h"
#include "dev_service.h"

namespace tq::dev {

namespace {
constexpr int64_t kMinuteMs = 60'000;
constexpr size_t kMaxHeartbeats = 1000;
constexpr std::array<const char*, 6> kReasonOrder = {
    "future", "not_monotonic", "too_long_offline", "overlap", "gap", "entry_closed"};

struct Claim {
  Heartbeat hb;
  int64_t client_ms = 0;
};

std::vector<Claim> read_claims(const ojson& body, const std::string& entry_id) {
  if (!body.is_object() || !body.contains("heartbeats") || !body["heartbeats"].is_array()) {
    refuse(422, "invalid_request", "\"heartbeats\" must be an array.");
  }
  const ojson& list = body["heartbeats"];
  if (list.size() > kMaxHeartbeats) {
    refuse(422, "too_many_heartbeats", "Too many heartbeats in one sync.");
  }
  std::vector<Claim> out;
  for (const ojson& h : list) {
    if (!h.is_object()) refuse(422, "invalid_request", "Each heartbeat must be an object.");
    if (auto id = opt_string(h, "entry_id"); id && *id != entry_id) {
      refuse(422, "invalid_request", "A heartbeat belongs to another entry.");
    }
    Claim c;
    c.hb.client_time = req_string(h, "client_time");
    c.client_ms = parse_time_or_refuse(c.hb.client_time, "client_time");
    c.hb.keyboard_count = static_cast<uint32_t>(req_int(h, "keyboard_count", 0, UINT32_MAX));
    c.hb.mouse_count = static_cast<uint32_t>(req_int(h, "mouse_count", 0, UINT32_MAX));
    c.hb.active_seconds = static_cast<uint32_t>(req_int(h, "active_seconds", 0, 600));
    c.hb.idle_seconds = static_cast<uint32_t>(req_int(h, "idle_seconds", 0, 600));
    c.hb.top_app = opt_string(h, "top_app");
    out.push_back(std::move(c));
  }
  return out;
}

uint32_t minutes(int64_t ms) {
  return static_cast<uint32_t>(std::llround(static_cast<double>(std::max<int64_t>(ms, 0)) / kMinuteMs));
}
}  // namespace

Reply DevService::entry_sync(Ctx& c) {
  Entry& e = own_entry_locked(c, c.params[0]);
  const int64_t client_now = req_time(c.body, "client_now");
  const bool still_running = req_bool(c.body, "still_running");
  std::optional<int64_t> stopped_at;
  if (c.body.contains("stopped_at") && !c.body["stopped_at"].is_null()) {
    stopped_at = req_time(c.body, "stopped_at");
  }
  std::vector<Claim> claims = read_claims(c.body, e.id);
  if (e.source != "tracked") {
    return Reply::error(422, "not_tracked", "Manual entries take no offline time.");
  }

  const int64_t offset = c.now - client_now;
  std::map<std::string, uint32_t> refused;
  uint32_t accepted = 0;

  if (!e.open() && e.stopped_reason != "no_heartbeat") {
    if (!claims.empty()) refused["entry_closed"] = static_cast<uint32_t>(claims.size());
  } else {
    const int64_t last_seen = e.last_heartbeat_ms;
    const int64_t cap = last_seen + config_.max_offline.count() * 1000;
    const int64_t gap_limit = config_.sync_gap.count() * 1000;
    int64_t later_start = INT64_MAX;  // offline time never runs into the user's next entry
    // A later entry started after this one, or at the same instant but was made after it
    // (a switch within one millisecond); ids are issued in order.
    auto made_after = [&](const std::string& id) { return id.size() != e.id.size() ? id.size() > e.id.size() : id > e.id; };
    for (const auto& [id, other] : w_.entries) {
      if (id != e.id && other.user_id == e.user_id && !other.deleted && other.status != "rejected" &&
          other.started_ms >= last_seen && (other.started_ms > e.started_ms || made_after(id))) {
        later_start = std::min(later_start, other.started_ms);
      }
    }

    int64_t prev_client = INT64_MIN;
    int64_t prev_at = last_seen;
    int64_t gap_total = 0;
    for (Claim& claim : claims) {
      if (claim.client_ms > client_now + config_.future_tolerance.count() * 1000) {
        ++refused["future"];
        continue;
      }
      if (claim.client_ms <= prev_client) {
        ++refused["not_monotonic"];
        continue;
      }
      prev_client = claim.client_ms;
      const int64_t at = claim.client_ms + offset;
      if (at <= last_seen) continue;
      if (at > cap) {
        ++refused["too_long_offline"];
        continue;
      }
      if (at > later_start) {
        ++refused["overlap"];
        continue;
      }
      if (at - prev_at > gap_limit) {
        const int64_t gap_end = at - kMinuteMs;
        e.deductions.push_back(Deduction{prev_at, gap_end, "gap"});
        gap_total += gap_end - prev_at;
      }
      claim.hb.received_ms = c.now;
      claim.hb.at_ms = at;
      claim.hb.via = "sync";
      e.heartbeats.push_back(std::move(claim.hb));
      prev_at = at;
    }
    if (uint32_t gap_minutes = minutes(gap_total)) refused["gap"] += gap_minutes;
    const int64_t proven = prev_at;
    accepted = minutes(proven - last_seen - gap_total);
    e.last_heartbeat_ms = proven;

    Entry* other_open = open_entry_locked(e.user_id);
    const bool keep_open = still_running && !stopped_at &&
                           c.now - proven <= config_.silence_close.count() * 1000 &&
                           (other_open == nullptr || other_open == &e);
    if (keep_open) {
      e.status = "open";
      e.ended_ms.reset();
      e.stopped_reason.reset();
    } else {
      const int64_t end = stopped_at ? std::clamp(*stopped_at + offset, last_seen, proven) : proven;
      close_entry_locked(e, end, still_running && !stopped_at ? "no_heartbeat" : "stopped");
    }
  }

  uint32_t rejected = 0;
  std::optional<std::string> reason;
  uint32_t worst = 0;
  for (const char* r : kReasonOrder) {
    auto it = refused.find(r);
    if (it == refused.end()) continue;
    rejected += it->second;
    if (it->second > worst) {
      worst = it->second;
      reason = r;
    }
  }

  e.syncs.push_back(SyncRecord{c.now, claims.size(), accepted, rejected, reason, e.open()});
  ojson sync{{"accepted", accepted}, {"rejected", rejected}};
  if (reason) sync["reason"] = *reason;
  sync["still_running"] = e.open();
  return Reply::ok(ojson{{"status", e.status}, {"sync", std::move(sync)}});
}

}  // namespace tq::dev
