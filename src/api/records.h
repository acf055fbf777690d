#pragma once
// The wire records exchanged with the server. Decoding from server answers lives in
// api/decode.h; the JSON forms here are the ones the agent writes (request bodies, the
// snapshot, its own files).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tq {

using ojson = nlohmann::ordered_json;

struct WorkspaceRef {
  std::string name;
  bool operator==(const WorkspaceRef&) const = default;
};

struct Me {
  std::string id, email, name, role, policy_version;
  bool policy_accepted = false;
  WorkspaceRef workspace;
  bool operator==(const Me&) const = default;
};

struct Policy {
  std::string version, text;
  bool operator==(const Policy&) const = default;
};

struct ProjectRules {
  bool screenshots_enabled = true;
  bool screenshot_blur = false;
  uint32_t idle_prompt_minutes = 5;
  uint32_t screenshot_delete_window_minutes = 5;
  bool operator==(const ProjectRules&) const = default;
};

struct Project {
  std::string id, name;
  std::optional<std::string> client;
  bool pinned = false;
  ProjectRules settings;
  bool operator==(const Project&) const = default;
};

// One minute of activity reported for a running entry.
struct Heartbeat {
  std::string entry_id;
  std::string client_time;
  uint32_t keyboard_count = 0;
  uint32_t mouse_count = 0;
  uint32_t active_seconds = 0;
  uint32_t idle_seconds = 0;
  std::optional<std::string> top_app;
  bool operator==(const Heartbeat&) const = default;
};

ojson to_json(const WorkspaceRef& w);
ojson to_json(const Me& m);
ojson to_json(const Policy& p);
ojson to_json(const ProjectRules& r);
ojson to_json(const Project& p);
ojson to_json(const Heartbeat& h);
// Reads a heartbeat as the agent stored it; nothing when a key is missing or mistyped.
std::optional<Heartbeat> heartbeat_from_json(const nlohmann::json& j);

// Optional text as JSON: the string, or null.
ojson text_or_null(const std::optional<std::string>& s);

}  // namespace tq
