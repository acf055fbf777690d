// The update endpoint and the control interface for tests and demos.

#include <cstdlib>

#include "body_fields.h"
#include "dev_service.h"
#include "entry_time.h"

namespace tq::dev {

namespace {
ojson opt(const std::optional<std::string>& s) { return s ? ojson(*s) : ojson(nullptr); }
ojson opt_time(const std::optional<int64_t>& ms) {
  return ms ? ojson(wire_time(*ms)) : ojson(nullptr);
}
}  // namespace

Reply DevService::agent_update(Ctx& c) {
  const std::string& current = c.params[2];
  if (!w_.release || w_.release->version == current) return Reply::no_content();
  const Release& r = *w_.release;
  ojson j{{"version", r.version}};
  if (r.notes) j["notes"] = *r.notes;
  if (r.pub_date) j["pub_date"] = *r.pub_date;
  j["url"] = r.url;
  j["signature"] = r.signature;
  if (!r.platforms.is_null()) j["platforms"] = r.platforms;
  return Reply::ok(std::move(j));
}

Reply DevService::ctl_state(Ctx& c) {
  const int64_t now = c.now;
  ojson users = ojson::array();
  for (const auto& [id, u] : w_.users) {
    users.push_back({{"id", u.id}, {"email", u.email}, {"name", u.name}, {"role", u.role},
                     {"status", u.status}, {"policy_accepted", u.policy_accepted}});
  }
  ojson devices = ojson::array();
  for (const auto& [id, d] : w_.devices) {
    devices.push_back({{"id", d.id}, {"user_id", d.user_id}, {"name", d.name}, {"os", d.os},
                       {"agent_version", d.agent_version}, {"revoked", d.revoked}});
  }
  ojson sessions = ojson::array();
  for (const auto& [id, s] : w_.sessions) {
    sessions.push_back({{"id", s.id}, {"user_id", s.user_id}, {"device_id", opt(s.device_id)},
                        {"ended", s.ended}});
  }
  ojson entries = ojson::array();
  for (const auto& [id, e] : w_.entries) {
    ojson j{{"id", e.id}, {"user_id", e.user_id}, {"project_id", e.project_id},
            {"device_id", opt(e.device_id)}, {"source", e.source}, {"status", e.status},
            {"started_at", wire_time(e.started_ms)}, {"ended_at", opt_time(e.ended_ms)},
            {"last_heartbeat_at", wire_time(e.last_heartbeat_ms)},
            {"stopped_reason", opt(e.stopped_reason)}, {"note", opt(e.note)},
            {"approval_flow", opt(e.approval_flow)}, {"deleted", e.deleted},
            {"locked", locked(e)}, {"counts", e.counts()}};
    const int64_t counted = counted_ms(e, now);
    j["counted_seconds"] = counted / 1000;
    j["counted_minutes"] = counted / 60'000;
    ojson spans = ojson::array();
    for (const auto& [from, to] : counted_spans(e, now)) {
      spans.push_back({{"from", wire_time(from)}, {"to", wire_time(to)}});
    }
    j["counted_spans"] = std::move(spans);
    ojson cuts = ojson::array();
    for (const Deduction& d : e.deductions) {
      cuts.push_back({{"from", wire_time(d.from_ms)}, {"to", wire_time(d.to_ms)},
                      {"reason", d.reason}});
    }
    j["deductions"] = std::move(cuts);
    ojson beats = ojson::array();
    for (const Heartbeat& h : e.heartbeats) {
      beats.push_back({{"received_at", wire_time(h.received_ms)}, {"at", wire_time(h.at_ms)},
                       {"client_time", h.client_time}, {"keyboard_count", h.keyboard_count},
                       {"mouse_count", h.mouse_count}, {"active_seconds", h.active_seconds},
                       {"idle_seconds", h.idle_seconds}, {"top_app", opt(h.top_app)},
                       {"via", h.via}});
    }
    j["heartbeats"] = std::move(beats);
    ojson syncs = ojson::array();
    for (const SyncRecord& s : e.syncs) {
      syncs.push_back({{"at", wire_time(s.at_ms)}, {"heartbeats", s.heartbeats},
                       {"accepted", s.accepted}, {"rejected", s.rejected},
                       {"reason", opt(s.reason)}, {"still_running", s.still_running}});
    }
    j["syncs"] = std::move(syncs);
    entries.push_back(std::move(j));
  }
  // Pairs of one user's counted entries whose counted time intersects: always empty
  // unless a minute is tracked twice.
  ojson overlaps = ojson::array();
  for (auto a = w_.entries.begin(); a != w_.entries.end(); ++a) {
    if (!a->second.counts()) continue;
    const auto sa = counted_spans(a->second, now);
    for (auto b = std::next(a); b != w_.entries.end(); ++b) {
      if (!b->second.counts() || b->second.user_id != a->second.user_id) continue;
      bool hit = false;
      for (const auto& [f1, t1] : sa) {
        for (const auto& [f2, t2] : counted_spans(b->second, now)) hit |= f1 < t2 && f2 < t1;
      }
      if (hit) overlaps.push_back({a->first, b->first});
    }
  }
  ojson shots = ojson::array();
  for (const auto& [id, s] : w_.screenshots) {
    shots.push_back({{"id", s.id}, {"user_id", s.user_id}, {"entry_id", s.entry_id},
                     {"interval_start", s.interval_start}, {"size_bytes", s.size_bytes},
                     {"blurred", s.blurred}, {"uploaded", s.uploaded},
                     {"confirmed_at", opt_time(s.confirmed_ms)}, {"deleted", s.deleted}});
  }
  ojson missing = ojson::array();
  for (const MissingReport& m : w_.missing) {
    missing.push_back({{"user_id", m.user_id}, {"entry_id", m.entry_id},
                       {"interval_start", m.interval_start}, {"reason", m.reason},
                       {"received_at", wire_time(m.received_ms)}});
  }
  ojson release = nullptr;
  if (w_.release) release = {{"version", w_.release->version}, {"url", w_.release->url}};
  return Reply::ok(ojson{
      {"now", wire_time(now)},
      {"shift_ms", shift_ms_.load()},
      {"offline", offline_},
      {"fail_remaining", fail_remaining_},
      {"faults", faults_json()},
      {"idempotency_conflicts", w_.idempotency_conflicts},
      {"policy_version", w_.policy.version},
      {"locked_before", w_.locked_before_ms ? ojson(wire_time(w_.locked_before_ms)) : ojson(nullptr)},
      {"release", std::move(release)},
      {"users", std::move(users)},
      {"devices", std::move(devices)},
      {"sessions", std::move(sessions)},
      {"entries", std::move(entries)},
      {"overlaps", std::move(overlaps)},
      {"screenshots", std::move(shots)},
      {"missing_screenshots", std::move(missing)}});
}

// The uploaded bytes of a screenshot, as the dashboard would show them.
Reply DevService::ctl_screenshot_image(Ctx& c) {
  auto it = w_.screenshots.find(c.params[0]);
  if (it == w_.screenshots.end()) return Reply::error(404, "not_found", "No such screenshot.");
  if (!it->second.uploaded) return Reply::error(409, "not_uploaded", "Nothing was uploaded for this screenshot.");
  return Reply::binary(it->second.image, "image/jpeg");
}

Reply DevService::ctl_offline(Ctx& c) {
  offline_ = req_bool(c.body, "offline");
  return Reply::ok(ojson{{"offline", offline_}});
}

Reply DevService::ctl_fail(Ctx& c) {
  const int count = static_cast<int>(req_int(c.body, "count", 0, 1'000'000));
  const bool has_status = c.body.is_object() && c.body.contains("status");
  const int status = has_status ? static_cast<int>(req_int(c.body, "status", 500, 599)) : 503;
  fail_remaining_ = count;
  fail_status_ = status;
  return Reply::ok(ojson{{"fail_remaining", fail_remaining_}, {"status", fail_status_}});
}

ojson DevService::faults_json() const {
  ojson list = ojson::array();
  for (const FaultRule& f : faults_) {
    ojson j{{"kind", f.kind}, {"method", f.method.empty() ? ojson(nullptr) : ojson(f.method)},
            {"path", f.path}, {"count", f.count}};
    if (f.kind == "status") {
      j["status"] = f.status;
      j["error_body"] = f.error_body;
    }
    if (f.kind == "slow") j["delay_ms"] = f.delay_ms;
    list.push_back(std::move(j));
  }
  return list;
}

// {"kind": "status"|"lost"|"slow", "method"?, "path"?, "count"?, "status"?, "error_body"?,
// "delay_ms"?}: arms one more rule behind those already armed.
Reply DevService::ctl_faults_add(Ctx& c) {
  FaultRule f;
  f.kind = req_string(c.body, "kind");
  if (f.kind != "status" && f.kind != "lost" && f.kind != "slow") {
    return Reply::error(422, "invalid_request", "\"kind\" must be status, lost or slow.");
  }
  if (auto m = opt_string(c.body, "method")) f.method = *m;
  if (auto p = opt_string(c.body, "path")) f.path = *p;
  if (c.body.contains("count")) f.count = static_cast<int>(req_int(c.body, "count", 1, 1'000'000));
  if (f.kind == "status") {
    if (c.body.contains("status")) f.status = static_cast<int>(req_int(c.body, "status", 429, 599));
    if (f.status != 429 && f.status < 500) {
      return Reply::error(422, "invalid_request", "\"status\" must be 429 or 500-599.");
    }
    if (c.body.contains("error_body")) f.error_body = req_bool(c.body, "error_body");
  }
  if (f.kind == "slow") f.delay_ms = static_cast<int>(req_int(c.body, "delay_ms", 1, 60'000));
  faults_.push_back(std::move(f));
  return Reply::ok(ojson{{"faults", faults_json()}});
}

Reply DevService::ctl_faults_get(Ctx&) { return Reply::ok(ojson{{"faults", faults_json()}}); }

Reply DevService::ctl_faults_clear(Ctx&) {
  faults_.clear();
  fail_remaining_ = 0;
  return Reply::ok(ojson{{"faults", ojson::array()}});
}

// The record of applied mutating calls, from `since` (a seq, default 1) on.
Reply DevService::ctl_applied(Ctx& c) {
  uint64_t since = 1;
  if (auto q = c.call.query.find("since"); q != c.call.query.end()) {
    since = std::strtoull(q->second.c_str(), nullptr, 10);
  }
  ojson list = ojson::array();
  for (const AppliedRequest& a : w_.applied) {
    if (a.seq < since) continue;
    list.push_back({{"seq", a.seq}, {"at", wire_time(a.at_ms)}, {"user_id", a.user_id},
                    {"method", a.method}, {"path", a.path},
                    {"idempotency_key", a.idempotency_key}, {"body", a.body},
                    {"status", a.status}, {"effect", a.effect}});
  }
  return Reply::ok(ojson{{"applied", std::move(list)},
                         {"idempotency_conflicts", w_.idempotency_conflicts}});
}

Reply DevService::ctl_clock_get(Ctx&) {
  return Reply::ok(ojson{{"now", wire_time(now_ms())}, {"shift_ms", shift_ms_.load()}});
}

// {"shift_ms": N} moves the server's clock by N ms; {"now_ms": T} sets it to T (a driver
// on virtual time keeps the server in step with it this way).
Reply DevService::ctl_clock(Ctx& c) {
  constexpr int64_t kCentury = 100LL * 365 * 86'400'000;
  if (c.body.is_object() && c.body.contains("now_ms")) {
    shift_ms_ = req_int(c.body, "now_ms", 0, 40 * kCentury) - clock_.now_ms();
  } else {
    shift_ms_ += req_int(c.body, "shift_ms", -kCentury, kCentury);
  }
  return ctl_clock_get(c);
}

Reply DevService::ctl_release_put(Ctx& c) {
  Release r;
  r.version = req_string(c.body, "version");
  r.url = req_string(c.body, "url");
  r.signature = req_string(c.body, "signature");
  r.notes = opt_string(c.body, "notes");
  r.pub_date = opt_string(c.body, "pub_date");
  if (c.body.contains("platforms") && !c.body["platforms"].is_null()) {
    if (!c.body["platforms"].is_object()) {
      return Reply::error(422, "invalid_request", "\"platforms\" must be an object.");
    }
    r.platforms = c.body["platforms"];
  }
  if (r.version.empty()) return Reply::error(422, "invalid_request", "\"version\" is required.");
  w_.release = std::move(r);
  return Reply::ok(ojson{{"published", w_.release->version}});
}

Reply DevService::ctl_release_delete(Ctx&) {
  w_.release.reset();
  return Reply::ok(ojson{{"published", nullptr}});
}

Reply DevService::ctl_revoke_device(Ctx& c) {
  auto it = w_.devices.find(c.params[0]);
  if (it == w_.devices.end()) return Reply::error(404, "not_found", "No such device.");
  revoke_device_locked(it->second);
  return Reply::ok(ojson{{"id", it->first}, {"revoked", true}});
}

Reply DevService::ctl_lock(Ctx& c) {
  w_.locked_before_ms = req_time(c.body, "before");
  return Reply::ok(ojson{{"locked_before", wire_time(w_.locked_before_ms)}});
}

Reply DevService::ctl_policy(Ctx& c) {
  Policy p{req_string(c.body, "version"), req_string(c.body, "text")};
  if (p.version.empty()) return Reply::error(422, "invalid_request", "\"version\" is required.");
  w_.policy = std::move(p);
  return Reply::ok(ojson{{"version", w_.policy.version}});
}

Reply DevService::ctl_reset(Ctx&) {
  seed_locked();
  offline_ = false;
  fail_remaining_ = 0;
  faults_.clear();
  return Reply::ok(ojson{{"reset", true}});
}

}  // namespace tq::dev
