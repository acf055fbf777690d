#pragma once
// The error of every server operation.

#include <cstdint>
#include <string>

#include "util/result.h"

namespace tq {

struct ApiError {
  enum class Kind { kNetwork, kSessionEnded, kRejected };

  Kind kind = Kind::kNetwork;
  std::string detail;   // kNetwork: for logs only, never shown
  std::string code;     // kRejected: the server's "error" code, or "error"
  std::string message;  // kRejected: the server's "message", or "Request failed"
  uint16_t status = 0;  // kRejected: the HTTP status

  static ApiError network(std::string detail);
  static ApiError session_ended();
  static ApiError rejected(std::string code, std::string message, uint16_t status);

  bool is_network() const { return kind == Kind::kNetwork; }
  bool is_session_ended() const { return kind == Kind::kSessionEnded; }
  bool is_rejected() const { return kind == Kind::kRejected; }
  bool is_rejected(std::string_view c) const { return kind == Kind::kRejected && code == c; }
  // A 429 that carries the server's code: a refusal for now ("try again later"), not a
  // verdict on the request, so what waits on disk for the server stays for a later try.
  bool is_rate_limited() const { return kind == Kind::kRejected && status == 429; }
  // No verdict on the request: the server could not be reached (it may even have applied
  // a request whose answer was lost), or it asked to be asked again later.
  bool is_undecided() const { return is_network() || is_rate_limited(); }
  // Not judged by this session: undecided, or the session ended before the server heard
  // it. What waits on disk for the server waits for the user's next session.
  bool waits_for_session() const { return is_undecided() || is_session_ended(); }
  // A kNetwork that the agent caused itself by cancelling the call (sign-out, quit, a
  // caller's stop token), not a sign that the server is unreachable.
  bool is_cancelled() const { return kind == Kind::kNetwork && detail == kCancelledDetail; }

  static constexpr const char* kCancelledDetail = "cancelled";

  // What the user sees: "Can't reach the server", "Your session has ended. Sign in
  // again." or the server's message.
  std::string display_text() const;
};

inline constexpr const char* kNetworkText = "Can't reach the server";
inline constexpr const char* kSessionEndedText = "Your session has ended. Sign in again.";

template <typename T>
using ApiResult = Result<T, ApiError>;

}  // namespace tq
