#pragma once
// The records the development server keeps in memory. Times are milliseconds since the
// epoch on the server's clock.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dev_types.h"

namespace tq::dev {

struct User {
  std::string id, email, name, role;  // role: "admin", "manager" or "member"
  std::string password;               // demo accounts only; see DevConfig
  std::string status = "active";
  std::string policy_accepted;  // the version accepted, empty when none
  std::set<std::string> pins;   // pinned project ids
};

struct Team {
  std::string id, name;
  std::vector<std::string> manager_ids;
  std::vector<std::string> member_ids;
};

struct ProjectSettings {
  bool screenshots_enabled = true;
  bool screenshot_blur = false;
  uint32_t idle_prompt_minutes = 5;
  uint32_t screenshot_delete_window_minutes = 5;
  bool manual_time_allowed = true;
  bool manual_time_requires_approval = false;
  bool managers_can_manage_projects = true;
};

struct Project {
  std::string id, name;
  std::optional<std::string> client;
  std::optional<std::string> team_id;
  bool archived = false;
  std::vector<std::string> member_ids;
  ProjectSettings settings;
};

struct Device {
  std::string id, user_id, name, os, agent_version;
  int64_t registered_ms = 0;
  bool revoked = false;
};

// One sign-in: a chain of rotating refresh tokens and the access tokens issued from it.
struct Session {
  std::string id, user_id;
  std::optional<std::string> device_id;
  std::string refresh_token;  // the one currently valid
  int64_t refresh_expires_ms = 0;
  bool ended = false;
};

struct AccessToken {
  std::string session_id;
  int64_t expires_ms = 0;
};

struct Heartbeat {
  int64_t received_ms = 0;  // when the server got it
  int64_t at_ms = 0;        // the server time it stands for
  std::string client_time;
  uint32_t keyboard_count = 0, mouse_count = 0, active_seconds = 0, idle_seconds = 0;
  std::optional<std::string> top_app;
  std::string via;  // "live" or "sync"
};

// A span of an entry that does not count: discarded idle time or refused offline time.
struct Deduction {
  int64_t from_ms = 0, to_ms = 0;
  std::string reason;
};

struct SyncRecord {
  int64_t at_ms = 0;
  size_t heartbeats = 0;
  uint32_t accepted = 0, rejected = 0;
  std::optional<std::string> reason;
  bool still_running = false;
};

struct Entry {
  std::string id, user_id, project_id;
  std::optional<std::string> device_id;
  std::string source;  // "tracked" or "manual"
  std::string status;  // "open", "closed", "pending_approval", "approved", "rejected"
  int64_t started_ms = 0;
  std::optional<int64_t> ended_ms;
  int64_t last_heartbeat_ms = 0;
  std::optional<std::string> stopped_reason;
  std::optional<std::string> note;
  std::optional<std::string> approval_flow;
  std::vector<Deduction> deductions;
  std::vector<Heartbeat> heartbeats;
  std::vector<SyncRecord> syncs;
  bool deleted = false;

  bool open() const { return status == "open"; }
  // Whether the entry's time counts toward totals (refused and unapproved manual time
  // does not).
  bool counts() const {
    return !deleted && status != "rejected" && status != "pending_approval";
  }
};

struct Screenshot {
  std::string id, user_id, entry_id, interval_start;
  int64_t interval_ms = 0;
  int64_t size_bytes = 0;
  bool blurred = false;
  std::string upload_token;
  std::string image;  // the uploaded bytes
  bool uploaded = false;
  std::optional<int64_t> confirmed_ms;
  int64_t delete_window_ms = 0;
  bool deleted = false;
  int64_t created_ms = 0;
};

struct MissingReport {
  std::string user_id, entry_id, interval_start, reason;
  int64_t received_ms = 0;
};

struct Release {
  std::string version, url, signature;
  std::optional<std::string> notes, pub_date;
  ojson platforms;  // null or an object keyed "target-arch"
};

struct Policy {
  std::string version, text;
};

// A stored answer for an idempotency key.
struct StoredReply {
  std::string method, path, fingerprint;
  Reply reply;
};

// An authenticated mutating request the server ran (not a stored reply it replayed).
// `body` is the request's JSON without `client_now`, keys sorted; `effect` is false for
// an answer that changed nothing (a refusal, a stop of a closed entry).
struct AppliedRequest {
  uint64_t seq = 0;
  int64_t at_ms = 0;
  std::string user_id, method, path, idempotency_key, body;
  int status = 0;
  bool effect = false;
};

// A fault the control interface arms: the next `count` requests whose method and path
// match are failed, have their answer lost, or are answered late.
struct FaultRule {
  std::string kind;                   // "status", "lost" or "slow"
  std::string method;                 // empty: any
  std::string path = "*";             // fnmatch(3) pattern; "*" also matches "/"
  int count = 1;
  int status = 503;                   // "status": 500-599 or 429
  bool error_body = true;             // "status": the {"error", "message"} body
  int delay_ms = 0;                   // "slow": real time the answer is held
};

// Everything the server knows; reset restores the seeded demo workspace.
struct World {
  std::string workspace_id = "ws_1";
  std::string workspace_name;
  bool managers_can_manage_projects = true;
  Policy policy;
  int64_t locked_before_ms = 0;  // entries ending at or before this are locked
  std::map<std::string, User> users;
  std::map<std::string, Team> teams;
  std::map<std::string, Project> projects;
  std::map<std::string, Device> devices;
  std::map<std::string, Session> sessions;
  std::map<std::string, AccessToken> access_tokens;
  std::map<std::string, std::string> refresh_tokens;  // current refresh token -> session id
  std::map<std::string, Entry> entries;
  std::map<std::string, Screenshot> screenshots;
  std::vector<MissingReport> missing;
  std::map<std::pair<std::string, std::string>, StoredReply> idempotency;  // (user, key)
  std::optional<Release> release;
  std::vector<AppliedRequest> applied;
  uint64_t idempotency_conflicts = 0;  // answers of 422 idempotency_key_reused
  uint64_t next_id = 1;
};

}  // namespace tq::dev
