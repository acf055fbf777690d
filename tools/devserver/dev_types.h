#pragma once
// What travels between the development server's HTTP layer and its state machine: one
// call in, one reply out. The state machine never sees a socket, so tests can drive it
// either directly or over loopback HTTP.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tq::dev {

using ojson = nlohmann::ordered_json;

struct Call {
  std::string method;  // upper case
  std::string path;    // decoded, without the query string
  std::map<std::string, std::string> query;
  std::string authorization;    // the Authorization header, empty when absent
  std::string idempotency_key;  // the Idempotency-Key header, empty when absent
  std::string content_type{};
  std::string body;
};

struct Reply {
  int status = 200;
  std::optional<ojson> json;  // absent: empty body, or `bytes`
  // A body that is not JSON (a stored screenshot's JPEG), of type `content_type`.
  std::optional<std::string> bytes{};
  std::string content_type{};

  static Reply ok(ojson body, int status = 200) { return Reply{status, std::move(body)}; }
  static Reply created(ojson body) { return Reply{201, std::move(body)}; }
  static Reply no_content() { return Reply{204, std::nullopt}; }
  static Reply binary(std::string body, std::string type) {
    Reply r;
    r.bytes = std::move(body);
    r.content_type = std::move(type);
    return r;
  }
  // The error body every client of this server understands: {"error": code, "message": text}.
  static Reply error(int status, std::string code, std::string message) {
    ojson body;
    body["error"] = std::move(code);
    body["message"] = std::move(message);
    return Reply{status, std::move(body)};
  }
};

// Tunables of the server. The demo passwords are development defaults, printed at
// start-up; nothing here is a secret of a real system.
struct DevConfig {
  // Where screenshot uploads are sent: the server itself. The HTTP layer sets it once
  // the port is known.
  std::string base_url = "http://127.0.0.1:8787";
  std::chrono::seconds access_ttl{15 * 60};
  std::chrono::seconds refresh_ttl{30 * 24 * 3600};
  // An open entry without a heartbeat for this long is closed at its last heartbeat.
  std::chrono::seconds silence_close{10 * 60};
  // Offline sync: consecutive heartbeats further apart than this leave a gap.
  std::chrono::seconds sync_gap{5 * 60};
  // Offline sync: time beyond this after the last heartbeat the server saw is refused.
  std::chrono::seconds max_offline{2 * 3600};
  // Offline sync: a heartbeat may claim a time this much after the request's client_now.
  std::chrono::seconds future_tolerance{60};
  std::string workspace_name = "Dorvik Demo";
  std::string admin_password = "demo-admin";
  std::string manager_password = "demo-manager";
  std::string member_password = "demo-member";
};

// The demo accounts of the seeded workspace.
inline constexpr const char* kAdminEmail = "admin@dorvik.test";
inline constexpr const char* kManagerEmail = "manager@dorvik.test";
inline constexpr const char* kMemberEmail = "member@dorvik.test";

}  // namespace tq::dev
