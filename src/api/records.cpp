#include "api/records.h"

#include <limits>

namespace tq {

ojson text_or_null(const std::optional<std::string>& s) { return s ? ojson(*s) : ojson(nullptr); }

ojson to_json(const WorkspaceRef& w) { return ojson{{"name", w.name}}; }

ojson to_json(const Me& m) {
  ojson j;
  j["id"] = m.id;
  j["email"] = m.email;
  j["name"] = m.name;
  j["role"] = m.role;
  j["policy_version"] = m.policy_version;
  j["policy_accepted"] = m.policy_accepted;
  j["workspace"] = to_json(m.workspace);
  return j;
}

ojson to_json(const Policy& p) {
  ojson j;
  j["version"] = p.version;
  j["text"] = p.text;
  return j;
}

ojson to_json(const ProjectRules& r) {
  ojson j;
  j["screenshots_enabled"] = r.screenshots_enabled;
  j["screenshot_blur"] = r.screenshot_blur;
  j["idle_prompt_minutes"] = r.idle_prompt_minutes;
  j["screenshot_delete_window_minutes"] = r.screenshot_delete_window_minutes;
  return j;
}

ojson to_json(const Project& p) {
  ojson j;
  j["id"] = p.id;
  j["name"] = p.name;
  j["client"] = text_or_null(p.client);
  j["pinned"] = p.pinned;
  j["settings"] = to_json(p.settings);
  return j;
}

ojson to_json(const Heartbeat& h) {
  ojson j;
  j["entry_id"] = h.entry_id;
  j["client_time"] = h.client_time;
  j["keyboard_count"] = h.keyboard_count;
  j["mouse_count"] = h.mouse_count;
  j["active_seconds"] = h.active_seconds;
  j["idle_seconds"] = h.idle_seconds;
  j["top_app"] = text_or_null(h.top_app);
  return j;
}

ojson to_json(const Tokens& t) {
  return ojson{{"access_token", t.access_token}, {"refresh_token", t.refresh_token}};
}

ojson to_json(const LoginResponse& r) {
  return ojson{{"access_token", r.access_token}, {"refresh_token", r.refresh_token}, {"user", to_json(r.user)}};
}

ojson to_json(const DeviceRef& d) { return ojson{{"id", d.id}}; }

ojson to_json(const RegisterResponse& r) {
  return ojson{{"device", to_json(r.device)},
               {"access_token", r.access_token},
               {"refresh_token", r.refresh_token}};
}

ojson to_json(const Entry& e) {
  ojson j;
  j["id"] = e.id;
  j["project_id"] = e.project_id;
  j["started_at"] = e.started_at;
  j["status"] = e.status;
  j["duration_seconds"] = e.duration_seconds;
  if (e.project_name) j["project_name"] = *e.project_name;
  if (e.this_device) j["this_device"] = *e.this_device;
  if (e.stopped_reason) j["stopped_reason"] = *e.stopped_reason;
  return j;
}

ojson to_json(const OpenEntry& o) { return ojson{{"entry", o.entry ? to_json(*o.entry) : ojson(nullptr)}}; }

ojson to_json(const Totals& t) {
  return ojson{{"today_seconds", t.today_seconds}, {"week_seconds", t.week_seconds}};
}

ojson to_json(const SyncInfo& s) {
  ojson j;
  j["accepted"] = s.accepted;
  j["rejected"] = s.rejected;
  if (s.reason) j["reason"] = *s.reason;
  j["still_running"] = s.still_running;
  return j;
}

ojson to_json(const SyncResponse& s) { return ojson{{"status", s.status}, {"sync", to_json(s.sync)}}; }

ojson to_json(const Upload& u) {
  ojson headers = ojson::object();
  for (const auto& [name, value] : u.headers) headers[name] = value;
  return ojson{{"url", u.url}, {"headers", std::move(headers)}};
}

ojson to_json(const Presigned& p) { return ojson{{"id", p.id}, {"upload", to_json(p.upload)}}; }

ojson to_json(const SignIn& s) {
  ojson j{{"email", s.email}, {"password", s.password}};
  if (s.device_id) j["device_id"] = *s.device_id;
  return j;
}

ojson to_json(const DeviceRegistration& d) {
  return ojson{{"name", d.name}, {"os", d.os}, {"agent_version", d.agent_version}};
}

ojson to_json(const StartRequest& s) {
  return ojson{{"project_id", s.project_id}, {"client_time", s.client_time}};
}

ojson to_json(StopAt at) { return ojson{{"at", at == StopAt::kNow ? "now" : "last_heartbeat"}}; }

ojson to_json(const SyncRequest& s) {
  ojson heartbeats = ojson::array();
  for (const Heartbeat& h : s.heartbeats) heartbeats.push_back(to_json(h));
  ojson j{{"client_now", s.client_now}, {"heartbeats", std::move(heartbeats)}, {"still_running", s.still_running}};
  if (s.stopped_at) j["stopped_at"] = *s.stopped_at;
  return j;
}

ojson to_json(const IdleAdjustment& a) {
  return ojson{{"from_at", a.from_at}, {"to_at", a.to_at}, {"reason", "idle_discard"}};
}

ojson to_json(const PresignRequest& p) {
  return ojson{{"entry_id", p.entry_id},
               {"interval_start", p.interval_start},
               {"size_bytes", p.size_bytes},
               {"blurred", p.blurred}};
}

ojson to_json(const MissingScreenshot& m) {
  return ojson{{"entry_id", m.entry_id}, {"interval_start", m.interval_start}, {"reason", m.reason}};
}

namespace {
bool get_u32(const nlohmann::json& j, const char* key, uint32_t& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return false;
  if (it->is_number_unsigned()) {
    const auto v = it->get<uint64_t>();
    if (v > std::numeric_limits<uint32_t>::max()) return false;
    out = static_cast<uint32_t>(v);
    return true;
  }
  const auto v = it->get<int64_t>();
  if (v < 0 || v > std::numeric_limits<uint32_t>::max()) return false;
  out = static_cast<uint32_t>(v);
  return true;
}
}  // namespace

std::optional<Heartbeat> heartbeat_from_json(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  Heartbeat h;
  auto entry = j.find("entry_id");
  auto time = j.find("client_time");
  if (entry == j.end() || !entry->is_string() || time == j.end() || !time->is_string())
    return std::nullopt;
  h.entry_id = entry->get<std::string>();
  h.client_time = time->get<std::string>();
  if (!get_u32(j, "keyboard_count", h.keyboard_count) || !get_u32(j, "mouse_count", h.mouse_count) ||
      !get_u32(j, "active_seconds", h.active_seconds) || !get_u32(j, "idle_seconds", h.idle_seconds))
    return std::nullopt;
  auto app = j.find("top_app");
  if (app != j.end() && !app->is_null()) {
    if (!app->is_string()) return std::nullopt;
    h.top_app = app->get<std::string>();
  }
  return h;
}

}  // namespace tq
