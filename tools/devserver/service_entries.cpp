// Time entries: start, stop, heartbeats, the open entry, adjustments, totals, recent
// entries, edits, deletes and manual time with approval.

#include <algorithm>
#include <charconv>

#include "body_fields.h"
#include "dev_service.h"
#include "entry_time.h"

namespace tq::dev {

namespace {
constexpr int64_t kDayMs = 86'400'000;
constexpr size_t kMaxNote = 1000;

std::optional<std::string> note_field(const ojson& body) {
  auto note = opt_string(body, "note");
  if (note && note->size() > kMaxNote) {
    refuse(422, "invalid_note", "The note can be at most 1000 characters.");
  }
  return note;
}
bool has_value(const ojson& body, const char* key) {
  return body.is_object() && body.contains(key) && !body[key].is_null();
}
}  // namespace

bool DevService::locked(const Entry& e) const {
  return e.ended_ms && *e.ended_ms <= w_.locked_before_ms;
}

ojson DevService::entry_json(const Entry& e, const Ctx* c, int64_t now) const {
  ojson j;
  j["id"] = e.id;
  j["project_id"] = e.project_id;
  auto p = w_.projects.find(e.project_id);
  j["project_name"] = p == w_.projects.end() ? "" : p->second.name;
  j["started_at"] = wire_time(e.started_ms);
  if (e.ended_ms) j["ended_at"] = wire_time(*e.ended_ms);
  j["status"] = e.status;
  const int64_t end = e.ended_ms.value_or(std::max(now, e.started_ms));
  j["duration_seconds"] = (end - e.started_ms) / 1000;
  j["net_seconds"] = counted_ms(e, now) / 1000;
  j["source"] = e.source;
  j["note"] = e.note ? ojson(*e.note) : ojson(nullptr);
  j["approval_flow"] = e.approval_flow ? ojson(*e.approval_flow) : ojson(nullptr);
  j["locked"] = locked(e);
  if (e.stopped_reason) j["stopped_reason"] = *e.stopped_reason;
  if (c && c->session) {
    j["this_device"] = e.device_id.has_value() && e.device_id == c->session->device_id;
  }
  return j;
}

Entry& DevService::own_entry_locked(Ctx& c, const std::string& id) {
  auto it = w_.entries.find(id);
  if (it == w_.entries.end() || it->second.deleted) refuse(404, "not_found", "No such entry.");
  if (it->second.user_id != c.user->id) {
    refuse(403, "not_owner", "This entry belongs to someone else.");
  }
  return it->second;
}

Entry* DevService::open_entry_locked(const std::string& user_id) {
  for (auto& [id, e] : w_.entries) {
    if (e.user_id == user_id && e.open()) return &e;
  }
  return nullptr;
}

void DevService::close_entry_locked(Entry& e, int64_t at, std::string reason) {
  e.status = "closed";
  e.ended_ms = std::max(at, e.started_ms);
  e.stopped_reason = std::move(reason);
}

void DevService::close_project_entries_locked(const std::string& project_id,
                                              const std::optional<std::string>& user_id,
                                              const std::string& reason, int64_t now) {
  for (auto& [id, e] : w_.entries) {
    if (e.open() && e.project_id == project_id && (!user_id || e.user_id == *user_id)) {
      close_entry_locked(e, now, reason);
    }
  }
}

// An entry whose heartbeats stopped (the computer slept, the agent died) is closed at
// its last heartbeat: the time after it was never seen.
void DevService::sweep_silence_locked(int64_t now) {
  const int64_t limit = config_.silence_close.count() * 1000;
  for (auto& [id, e] : w_.entries) {
    if (e.open() && now - e.last_heartbeat_ms > limit) {
      close_entry_locked(e, e.last_heartbeat_ms, "no_heartbeat");
    }
  }
}

bool DevService::overlaps_locked(const std::string& user_id, int64_t from, int64_t to,
                                 const std::string& except_id, int64_t now) const {
  for (const auto& [id, e] : w_.entries) {
    if (e.user_id != user_id || e.deleted || e.status == "rejected" || id == except_id) continue;
    const int64_t end = e.ended_ms.value_or(std::max(now, e.started_ms));
    if (e.started_ms < to && from < end) return true;
  }
  return false;
}

Reply DevService::entry_start(Ctx& c) {
  const std::string project_id = req_string(c.body, "project_id");
  req_time(c.body, "client_time");
  if (c.user->policy_accepted != w_.policy.version) {
    return Reply::error(403, "policy_not_accepted", "Accept the tracking policy first.");
  }
  Project& p = member_project_locked(c, project_id);
  if (p.archived) return Reply::error(409, "project_archived", "This project is archived.");
  if (Entry* open = open_entry_locked(c.user->id)) {
    const bool here = open->device_id && open->device_id == c.session->device_id;
    return Reply::error(409, "timer_running",
                        here ? "A timer is already running."
                             : "A timer is already running on another device.");
  }
  Entry e;
  e.id = new_id("ent");
  e.user_id = c.user->id;
  e.project_id = p.id;
  e.device_id = c.session->device_id;
  e.source = "tracked";
  e.status = "open";
  e.started_ms = c.now;
  e.last_heartbeat_ms = c.now;
  const std::string id = e.id;
  w_.entries[id] = std::move(e);
  return Reply::created(entry_json(w_.entries[id], &c, c.now));
}

Reply DevService::entry_stop(Ctx& c) {
  const std::string at = req_string(c.body, "at");
  if (at != "now" && at != "last_heartbeat") {
    return Reply::error(422, "invalid_request", "\"at\" must be now or last_heartbeat.");
  }
  Entry& e = own_entry_locked(c, c.params[0]);
  if (e.open()) {
    close_entry_locked(e, at == "now" ? c.now : e.last_heartbeat_ms, "stopped");
  } else {
    no_effect_ = true;
  }
  return Reply::ok(entry_json(e, &c, c.now));
}

Reply DevService::entry_open(Ctx& c) {
  Entry* e = open_entry_locked(c.user->id);
  return Reply::ok(ojson{{"entry", e ? entry_json(*e, &c, c.now) : ojson(nullptr)}});
}

Reply DevService::entry_heartbeat(Ctx& c) {
  Entry& e = own_entry_locked(c, c.params[0]);
  if (req_string(c.body, "entry_id") != e.id) {
    return Reply::error(422, "invalid_request", "\"entry_id\" does not match the path.");
  }
  Heartbeat hb;
  hb.client_time = req_string(c.body, "client_time");
  parse_time_or_refuse(hb.client_time, "client_time");
  hb.keyboard_count = static_cast<uint32_t>(req_int(c.body, "keyboard_count", 0, UINT32_MAX));
  hb.mouse_count = static_cast<uint32_t>(req_int(c.body, "mouse_count", 0, UINT32_MAX));
  hb.active_seconds = static_cast<uint32_t>(req_int(c.body, "active_seconds", 0, 600));
  hb.idle_seconds = static_cast<uint32_t>(req_int(c.body, "idle_seconds", 0, 600));
  hb.top_app = opt_string(c.body, "top_app");
  if (!e.open()) {
    if (e.stopped_reason == "no_heartbeat") {
      return Reply::error(409, "entry_closed",
                          "This entry was closed because its heartbeats stopped.");
    }
    no_effect_ = true;
    return Reply::ok(entry_json(e, &c, c.now));  // closed for a reason the agent words
  }
  hb.received_ms = hb.at_ms = c.now;
  hb.via = "live";
  e.heartbeats.push_back(std::move(hb));
  e.last_heartbeat_ms = c.now;
  return Reply::ok(entry_json(e, &c, c.now));
}

Reply DevService::entry_adjust(Ctx& c) {
  Entry& e = own_entry_locked(c, c.params[0]);
  const int64_t from = req_time(c.body, "from_at");
  const int64_t to = req_time(c.body, "to_at");
  const std::string reason = req_string(c.body, "reason");
  if (reason.empty()) return Reply::error(422, "invalid_request", "\"reason\" is required.");
  if (to <= from) return Reply::error(422, "invalid_range", "The span must end after it starts.");
  if (locked(e)) return Reply::error(409, "entry_locked", "This entry is in a locked pay period.");
  const int64_t end = e.ended_ms.value_or(std::max(c.now, e.started_ms));
  const int64_t lo = std::max(from, e.started_ms), hi = std::min(to, end);
  if (hi <= lo) return Reply::error(422, "outside_entry", "The span lies outside the entry.");
  e.deductions.push_back(Deduction{lo, hi, reason});
  return Reply::ok(entry_json(e, &c, c.now));
}

Reply DevService::entry_totals(Ctx& c) {
  auto q = c.call.query.find("tz");
  const std::string tz = q == c.call.query.end() ? "" : q->second;
  auto windows = totals_windows(tz, c.now);
  if (!windows) return Reply::error(400, "invalid_timezone", "Unknown time zone.");
  int64_t today = 0, week = 0;
  for (const auto& [id, e] : w_.entries) {
    if (e.user_id != c.user->id || !e.counts()) continue;
    today += counted_ms_within(e, c.now, windows->day.first, windows->day.second);
    week += counted_ms_within(e, c.now, windows->week.first, windows->week.second);
  }
  return Reply::ok(ojson{{"today_seconds", today / 1000}, {"week_seconds", week / 1000}});
}

Reply DevService::entry_recent(Ctx& c) {
  int64_t days = 7;
  if (auto q = c.call.query.find("days"); q != c.call.query.end()) {
    const std::string& s = q->second;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), days);
    if (ec != std::errc() || p != s.data() + s.size() || days < 1 || days > 90) {
      return Reply::error(422, "invalid_request", "\"days\" must be from 1 to 90.");
    }
  }
  const int64_t since = c.now - days * kDayMs;
  std::vector<const Entry*> found;
  for (const auto& [id, e] : w_.entries) {
    if (e.user_id != c.user->id || e.deleted) continue;
    if (e.open() || e.started_ms >= since || e.ended_ms.value_or(0) >= since) found.push_back(&e);
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Entry* a, const Entry* b) { return a->started_ms > b->started_ms; });
  ojson list = ojson::array();
  for (const Entry* e : found) list.push_back(entry_json(*e, &c, c.now));
  return Reply::ok(std::move(list));
}

Reply DevService::entry_patch(Ctx& c) {
  Entry& e = own_entry_locked(c, c.params[0]);
  const int64_t start = has_value(c.body, "started_at") ? req_time(c.body, "started_at") : e.started_ms;
  const int64_t end = has_value(c.body, "ended_at") ? req_time(c.body, "ended_at")
                                                    : e.ended_ms.value_or(c.now);
  const bool note_given = c.body.is_object() && c.body.contains("note");
  const auto note = note_field(c.body);
  if (locked(e)) return Reply::error(409, "entry_locked", "This entry is in a locked pay period.");
  if (e.open()) return Reply::error(409, "entry_open", "Stop the timer before editing this entry.");
  if (end <= start) return Reply::error(422, "invalid_range", "The entry must end after it starts.");
  if (end > c.now + config_.future_tolerance.count() * 1000) {
    return Reply::error(422, "future", "Time can't end in the future.");
  }
  if (e.source == "tracked") {
    if (start < e.started_ms || end > *e.ended_ms) {
      return Reply::error(422, "only_shorten", "Tracked time can only be shortened.");
    }
  } else {
    if (end - start > kDayMs) return Reply::error(422, "too_long", "An entry can be at most 24 hours.");
    if (overlaps_locked(e.user_id, start, end, e.id, c.now)) {
      return Reply::error(409, "overlap", "This time overlaps another entry.");
    }
  }
  e.started_ms = start;
  e.ended_ms = end;
  e.last_heartbeat_ms = std::min(e.last_heartbeat_ms, end);
  if (note_given) e.note = note;
  if (e.source == "manual" && e.approval_flow &&
      (e.status == "approved" || e.status == "rejected")) {
    e.status = "pending_approval";
  }
  return Reply::ok(entry_json(e, &c, c.now));
}

Reply DevService::entry_delete(Ctx& c) {
  Entry& e = own_entry_locked(c, c.params[0]);
  if (e.source != "manual") {
    return Reply::error(403, "not_deletable", "Tracked time can't be deleted; trim it instead.");
  }
  if (locked(e)) return Reply::error(409, "entry_locked", "This entry is in a locked pay period.");
  if (e.status == "approved" && e.approval_flow) {
    return Reply::error(409, "not_deletable", "Approved time can't be deleted.");
  }
  e.deleted = true;
  return Reply::ok(ojson{{"id", e.id}, {"deleted", true}});
}

Reply DevService::entry_manual(Ctx& c) {
  const std::string project_id = req_string(c.body, "project_id");
  const int64_t start = req_time(c.body, "started_at");
  const auto note = note_field(c.body);
  const bool by_duration = has_value(c.body, "duration_seconds");
  if (by_duration == has_value(c.body, "ended_at")) {
    return Reply::error(422, "invalid_request", "Give either duration_seconds or ended_at.");
  }
  const int64_t end = by_duration ? start + req_int(c.body, "duration_seconds", 1, 86'400) * 1000
                                  : req_time(c.body, "ended_at");
  if (end <= start) return Reply::error(422, "invalid_range", "The entry must end after it starts.");
  if (end - start > kDayMs) return Reply::error(422, "too_long", "An entry can be at most 24 hours.");
  if (end > c.now + config_.future_tolerance.count() * 1000) {
    return Reply::error(422, "future", "Manual time can't end in the future.");
  }
  if (c.user->policy_accepted != w_.policy.version) {
    return Reply::error(403, "policy_not_accepted", "Accept the tracking policy first.");
  }
  Project& p = member_project_locked(c, project_id);
  if (p.archived) return Reply::error(409, "project_archived", "This project is archived.");
  if (!p.settings.manual_time_allowed) {
    return Reply::error(403, "manual_time_not_allowed",
                        "This project doesn't allow adding time manually.");
  }
  if (overlaps_locked(c.user->id, start, end, "", c.now)) {
    return Reply::error(409, "overlap", "This time overlaps another entry.");
  }
  Entry e;
  e.id = new_id("ent");
  e.user_id = c.user->id;
  e.project_id = p.id;
  e.device_id = c.session->device_id;
  e.source = "manual";
  e.started_ms = start;
  e.ended_ms = end;
  e.last_heartbeat_ms = end;
  e.note = note;
  if (p.settings.manual_time_requires_approval) {
    e.status = "pending_approval";
    e.approval_flow = "manager";
  } else {
    e.status = "closed";
  }
  const std::string id = e.id;
  w_.entries[id] = std::move(e);
  return Reply::created(entry_json(w_.entries[id], &c, c.now));
}

namespace {
Entry& pending_entry(std::map<std::string, Entry>& entries, const std::string& id) {
  auto it = entries.find(id);
  if (it == entries.end() || it->second.deleted) refuse(404, "not_found", "No such entry.");
  if (it->second.status != "pending_approval") {
    refuse(409, "not_pending", "This entry is not waiting for approval.");
  }
  return it->second;
}
}  // namespace

Reply DevService::entry_approve(Ctx& c) {
  Entry& e = pending_entry(w_.entries, c.params[0]);
  if (!can_manage(*c.user, w_.projects.at(e.project_id))) {
    return Reply::error(403, "forbidden", "Not allowed.");
  }
  e.status = "approved";
  return Reply::ok(entry_json(e, nullptr, c.now));
}

Reply DevService::entry_reject(Ctx& c) {
  Entry& e = pending_entry(w_.entries, c.params[0]);
  if (!can_manage(*c.user, w_.projects.at(e.project_id))) {
    return Reply::error(403, "forbidden", "Not allowed.");
  }
  e.status = "rejected";
  return Reply::ok(entry_json(e, nullptr, c.now));
}

}  // namespace tq::dev
