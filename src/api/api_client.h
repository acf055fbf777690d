#pragma once
// The one HTTP client of the process: every exchange with the server goes through it. It
// keeps the access token in memory, renews it with the stored refresh token, classifies
// answers into values or ApiError, and measures the server's clock offset from every
// response's Date header. The calls of each endpoint are in api/endpoints.h.
//
// Thread-safe: any task or command may call any operation at any time. No lock is held
// across a network wait. Renewals run one at a time: a request that needs one while
// another is under way waits for it (on the clock) and uses its outcome, so a refresh
// token is never spent twice.
//
// Cancellation. Every exchange can be ended at once, whatever it is waiting for
// (connecting, a server that never answers, a slow body): by the caller's stop token
// (CallOptions::stop), by cancel_in_flight() for everything under way, or by shutdown().
// A cancelled call returns kNetwork with the detail "cancelled" (is_cancelled()); it
// counts as "could not reach the server" for anyone who does not ask.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/api_error.h"
#include "api/records.h"
#include "platform/session_store.h"
#include "util/clock.h"

namespace tq {

struct ApiConfig {
  // https, host only, no trailing slash; plain http is accepted only for loopback hosts
  // (any other base URL makes every request fail with kNetwork).
  std::string base_url;
  std::string version = "0.1.0";
  std::string os = "linux";  // for the User-Agent
  // Real (libcurl) time limits of one exchange; tests shorten them.
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{15'000};  // from connecting to the end of the body
  // A storage upload gets total_timeout plus its size over this rate (the slowest uplink
  // a screenshot must still get through), and ends early when it moves less than
  // upload_low_speed for upload_low_speed_window.
  uint32_t upload_min_bytes_per_second = 4096;
  uint32_t upload_low_speed = 256;
  std::chrono::seconds upload_low_speed_window{30};
  // Larger answers (announced or received) fail as kNetwork "answer too large".
  uint64_t max_answer_bytes = uint64_t{4} << 20;
  // A PEM bundle trusted instead of the system's (tests with their own authority).
  std::string ca_file{};
};

// The build's configuration: the API base URL and the version compiled in.
ApiConfig default_api_config();

enum class Method { kGet, kPost, kPut, kPatch, kDelete };
std::string_view method_text(Method m);

// Per-call controls, for the endpoint functions too (api/endpoints.h).
struct CallOptions {
  // Real time limit of the whole call: the exchange, and when a 401 leads to a renewal,
  // the renewal and the retry together (each exchange gets what the earlier ones left;
  // waiting for another caller's renewal is not counted). Without it each exchange has
  // ApiConfig::total_timeout (a storage upload: its size-based budget).
  std::optional<std::chrono::milliseconds> time_limit{};
  // Ends the call at once when stopped: kNetwork "cancelled".
  std::stop_token stop{};
};

class HttpClient;

class ApiClient {
 public:
  // `clock` and `store` outlive the client.
  ApiClient(ApiConfig config, Clock& clock, SessionStore& store);
  ~ApiClient();
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  // One exchange: base URL + path, optional bearer token and idempotency key, optional
  // JSON body. The answer as JSON (null for an empty or non-JSON body) or the error.
  ApiResult<nlohmann::json> send(Method method, std::string_view path,
                                 const std::optional<std::string>& bearer,
                                 const std::optional<std::string>& idempotency_key,
                                 const std::optional<ojson>& body, const CallOptions& options = {});

  // The authenticated path: attaches the access token (renewing it first when there is
  // none), renews once and retries once after a 401. The answer as JSON; callers decode
  // it with api/decode.h (a value that does not fit becomes kNetwork "unexpected
  // response: ...").
  ApiResult<nlohmann::json> request(Method method, std::string_view path,
                                    const std::optional<ojson>& body = std::nullopt,
                                    const std::optional<std::string>& idempotency_key = std::nullopt,
                                    const CallOptions& options = {});

  // POST without Authorization and without renewal (sign-in and sign-out only).
  ApiResult<nlohmann::json> post_public(std::string_view path, const ojson& body, const CallOptions& options = {});

  // Renews both tokens with the stored refresh token (kSessionEnded, without a request,
  // when there is none; a 401 clears the session). Joins a renewal already under way.
  Result<void, ApiError> refresh();
  bool has_access_token() const;

  // PUT of raw bytes to a pre-signed storage URL with the server's headers. The URL must
  // be https (plain http only to loopback), else kRejected "upload_rejected". Its time
  // budget grows with the size (see ApiConfig); options.time_limit replaces it.
  Result<void, ApiError> put_to_storage(const std::string& url,
                                        const std::vector<std::pair<std::string, std::string>>& headers,
                                        std::string_view bytes, const CallOptions& options = {});

  // Ends every exchange under way at once (each returns kNetwork "cancelled"); calls
  // made afterwards go out as usual. For sign-out: nothing sent under the old session
  // keeps the user waiting. A renewal under way is cancelled too, and fails for everyone
  // who waited for it.
  void cancel_in_flight();
  // cancel_in_flight(), and from then on every call fails at once with kNetwork
  // "cancelled" without sending anything. For quit; there is no way back.
  void shutdown();

  // The process's one HTTP client (the updater's checks and downloads use it too).
  HttpClient& http();

  // Called after every exchange in which the server answered (a value or a refusal; not
  // the answers classified as no connection, such as 502 to 504), on
  // the requesting thread, with no lock of the client held. Set once, before the first
  // request.
  void set_answer_listener(std::function<void()> listener) { on_answer_ = std::move(listener); }

  // Server clock minus local clock in ms, as last measured; 0 until then.
  int64_t server_offset_ms() const { return server_offset_ms_.load(std::memory_order_relaxed); }

  // Session store operations. save_session and clear_session never fail towards the
  // caller; a failed keyring write is logged (without the token) and the new access token
  // stays usable.
  std::optional<std::string> load_refresh_token();
  void save_session(const std::string& access_token, const std::string& refresh_token);
  void clear_session();

 private:
  // One renewal at a time. `stale` (when given) is the token the caller found missing or
  // refused: if another renewal has replaced it meanwhile, that token is used instead.
  struct Budget;
  ApiResult<nlohmann::json> exchange(Method method, std::string_view path, const std::optional<std::string>& bearer,
                                     const std::optional<std::string>& idempotency_key,
                                     const std::optional<ojson>& body, Budget& budget);
  Result<void, ApiError> renew(const std::optional<std::string>* stale, Budget& budget);
  Result<void, ApiError> run_renewal(Budget& budget);
  std::optional<std::string> access_token() const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::function<void()> on_answer_;
  std::atomic<int64_t> server_offset_ms_{0};
};

}  // namespace tq
