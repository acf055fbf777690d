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
