#pragma once
// The wire records exchanged with the server. Decoding from server answers lives in
// api/decode.h; the JSON forms here are the ones the agent writes (request bodies, the
// snapshot, its own files) and the ones test servers answer with.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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

// Answers of the server. Optional keys are std::optional; keys with a default hold it.

struct Tokens {
  std::string access_token, refresh_token;
  bool operator==(const Tokens&) const = default;
};

struct LoginResponse {
  std::string access_token, refresh_token;
  Me user;
  bool operator==(const LoginResponse&) const = default;
};

struct DeviceRef {
  std::string id;
  bool operator==(const DeviceRef&) const = default;
};

struct RegisterResponse {
  DeviceRef device;
  std::string access_token, refresh_token;
  bool operator==(const RegisterResponse&) const = default;
};

struct Entry {
  std::string id, project_id;
  std::string started_at;  // RFC 3339, as received
  std::string status;      // "open", "pending_approval", or closed
  int64_t duration_seconds = 0;
  std::optional<std::string> project_name;
  std::optional<bool> this_device;  // absent is not the same as false
  std::optional<std::string> stopped_reason;
  bool operator==(const Entry&) const = default;
};

struct OpenEntry {
  std::optional<Entry> entry;
  bool operator==(const OpenEntry&) const = default;
};

struct Totals {
  int64_t today_seconds = 0;
  int64_t week_seconds = 0;
  bool operator==(const Totals&) const = default;
};

struct SyncInfo {
  uint32_t accepted = 0;  // offline minutes counted
  uint32_t rejected = 0;  // offline minutes not counted
  std::optional<std::string> reason;
  bool still_running = false;
  bool operator==(const SyncInfo&) const = default;
};

struct SyncResponse {
  std::string status;
  SyncInfo sync;
  bool operator==(const SyncResponse&) const = default;
};

struct Upload {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // order carries no meaning
  bool operator==(const Upload&) const = default;
};

struct Presigned {
  std::string id;
  Upload upload;
  bool operator==(const Presigned&) const = default;
};

// Request bodies the agent sends (besides Heartbeat above).

struct SignIn {
  std::string email, password;
  std::optional<std::string> device_id;  // the key is left out when there is none
};

struct DeviceRegistration {
  std::string name;           // the computer's name
  std::string os;             // the platform name ("linux")
  std::string agent_version;
};

struct StartRequest {
  std::string project_id;
  std::string client_time;  // RFC 3339
};

// Where a stop takes effect: now, or at the entry's last heartbeat.
enum class StopAt { kNow, kLastHeartbeat };

struct SyncRequest {
  std::string client_now;  // RFC 3339
  std::vector<Heartbeat> heartbeats;
  bool still_running = false;
  std::optional<std::string> stopped_at;  // the key is left out when there is none
};

struct IdleAdjustment {
  std::string from_at, to_at;  // RFC 3339; the reason is always "idle_discard"
  bool operator==(const IdleAdjustment&) const = default;
};

struct PresignRequest {
  std::string entry_id;
  std::string interval_start;  // whole seconds with "Z"
  uint64_t size_bytes = 0;
  bool blurred = false;
};

struct MissingScreenshot {
  std::string entry_id;
  std::string interval_start;
  std::string reason;  // "permission_missing", "capture_failed" or "offline"
};

ojson to_json(const WorkspaceRef& w);
ojson to_json(const Me& m);
ojson to_json(const Policy& p);
ojson to_json(const ProjectRules& r);
ojson to_json(const Project& p);
ojson to_json(const Heartbeat& h);
ojson to_json(const Tokens& t);
ojson to_json(const LoginResponse& r);
ojson to_json(const DeviceRef& d);
ojson to_json(const RegisterResponse& r);
ojson to_json(const Entry& e);  // absent optional keys are left out
ojson to_json(const OpenEntry& o);
ojson to_json(const Totals& t);
ojson to_json(const SyncInfo& s);
ojson to_json(const SyncResponse& s);
ojson to_json(const Upload& u);
ojson to_json(const Presigned& p);
ojson to_json(const SignIn& s);
ojson to_json(const DeviceRegistration& d);
ojson to_json(const StartRequest& s);
ojson to_json(StopAt at);  // {"at": "now"} or {"at": "last_heartbeat"}
ojson to_json(const SyncRequest& s);
ojson to_json(const IdleAdjustment& a);
ojson to_json(const PresignRequest& p);
ojson to_json(const MissingScreenshot& m);
// Reads a heartbeat as the agent stored it; nothing when a key is missing or mistyped.
std::optional<Heartbeat> heartbeat_from_json(const nlohmann::json& j);

// Optional text as JSON: the string, or null.
ojson text_or_null(const std::optional<std::string>& s);

}  // namespace tq
