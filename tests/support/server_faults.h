#pragma once
// The ways a server's answer can go wrong, as ScriptServer replies, and what the client
// makes of each: for tables of fault tests.

#include <chrono>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/script_server.h"

namespace tq::test {

enum class FaultKind {
  kRefused,     // nobody listens: the test stops the server (ScriptServer::stop_listening)
  kReset,       // the connection ends before an answer
  kCut,         // the connection ends half-way through the body of a good answer
  kTimeout,     // a good answer, later than the client's total limit (tests shorten it)
  kStatus,      // a 5xx answer
  k429Bare,     // 429 without an error code
  k429Coded,    // 429 with an error code
  kRenewal401,  // 401, and the test has the renewal refused with 401 as well
  kMalformed,   // 2xx whose body is not JSON
  kMistyped,    // 2xx whose first key has the wrong type
  kBadDate,     // a good answer with a Date header that is no date
};

struct ServerFault {
  FaultKind kind;
  const char* name;
  int status = 0;  // kStatus only
};

inline void PrintTo(const ServerFault& f, std::ostream* os) { *os << f.name; }

inline const ServerFault kServerFaults[] = {
    {FaultKind::kRefused, "ConnectionRefused"},
    {FaultKind::kReset, "ResetBeforeTheAnswer"},
    {FaultKind::kCut, "ResetMidBody"},
    {FaultKind::kTimeout, "TotalTimeOut"},
    {FaultKind::kStatus, "Status500", 500},
    {FaultKind::kStatus, "Status502", 502},
    {FaultKind::kStatus, "Status503", 503},
    {FaultKind::k429Bare, "Status429WithoutCode"},
    {FaultKind::k429Coded, "Status429WithCode"},
    {FaultKind::kRenewal401, "Status401AndRenewal401"},
    {FaultKind::kMalformed, "MalformedJson"},
    {FaultKind::kMistyped, "MistypedField"},
    {FaultKind::kBadDate, "GarbageDateHeader"},
};

// The message of the 429 answers.
inline constexpr const char* kSlowDown = "Too many requests. Try again in a minute.";

enum class Outcome { kNetwork, kSessionEnded, kRejected, kSuccess };

// An API request: classified by status, decoded into its record, renewed after a 401.
inline Outcome api_outcome(FaultKind kind) {
  switch (kind) {
    case FaultKind::kRefused:
    case FaultKind::kReset:
    case FaultKind::kCut:
    case FaultKind::kTimeout:
    case FaultKind::kStatus:
    case FaultKind::k429Bare:
    case FaultKind::kMalformed:
    case FaultKind::kMistyped: return Outcome::kNetwork;
    case FaultKind::k429Coded: return Outcome::kRejected;
    case FaultKind::kRenewal401: return Outcome::kSessionEnded;
    case FaultKind::kBadDate: return Outcome::kSuccess;
  }
  return Outcome::kNetwork;
}

// The upload to pre-signed storage: 2xx, 5xx (cannot reach) or a refusal; the body is
// not read and nothing is renewed.
inline Outcome storage_outcome(FaultKind kind) {
  switch (kind) {
    case FaultKind::k429Bare:
    case FaultKind::k429Coded:
    case FaultKind::kRenewal401: return Outcome::kRejected;
    case FaultKind::kMalformed:
    case FaultKind::kMistyped:
    case FaultKind::kBadDate: return Outcome::kSuccess;
    default: return api_outcome(kind);
  }
}

// The reply of a route that fails this way; `good` is its healthy answer (an object).
inline Reply fault_reply(const ServerFault& f, const nlohmann::ordered_json& good) {
  using namespace std::chrono_literals;
  switch (f.kind) {
    case FaultKind::kRefused:
    case FaultKind::kReset: {
      Reply r;
      r.reset = true;
      return r;
    }
    case FaultKind::kCut: {
      Reply r = Reply::json(200, good);
      r.truncate = true;
      return r;
    }
    case FaultKind::kTimeout: return Reply::json(200, good).with_delay(2s);
    case FaultKind::kStatus:
      if (f.status == 502) return Reply::text(502, "<html><body>Bad Gateway</body></html>", "text/html");
      if (f.status == 503)
        return Reply::json(503, {{"error", "maintenance"}, {"message", "Back soon"}}).with_header("Retry-After", "120");
      return Reply::json(f.status, {{"error", "internal"}, {"message", "Internal error"}});
    case FaultKind::k429Bare: return Reply::json(429, {{"message", kSlowDown}});
    case FaultKind::k429Coded: return Reply::json(429, {{"error", "rate_limited"}, {"message", kSlowDown}});
    case FaultKind::kRenewal401: return Reply::json(401, {{"error", "unauthorized"}, {"message", "Token expired"}});
    case FaultKind::kMalformed: {
      const std::string text = good.dump();
      return Reply::text(200, text.substr(0, text.size() - 1), "application/json");
    }
    case FaultKind::kMistyped: {
      nlohmann::ordered_json wrong = good.empty() ? nlohmann::ordered_json{{"id", "x"}} : good;
      wrong.begin().value() = wrong.begin()->is_string() ? nlohmann::ordered_json(17) : nlohmann::ordered_json("17");
      return Reply::json(200, wrong);
    }
    case FaultKind::kBadDate: return Reply::json(200, good).with_date("Wed, 32 Foo 2024 25:61:61 XYZ");
  }
  return Reply::empty(500);
}

}  // namespace tq::test
