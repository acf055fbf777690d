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

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
};

// The build's configuration: the API base URL and the version compiled in.
ApiConfig default_api_config();

enum class Method { kGet, kPost, kPut, kPatch, kDelete };
std::string_view method_text(Method m);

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
                                 const std::optional<ojson>& body);

  // The authenticated path: attaches the access token (renewing it first when there is
  // none), renews once and retries once after a 401. The answer as JSON; callers decode
  // it with api/decode.h (a value that does not fit becomes kNetwork "unexpected
  // response: ...").
  ApiResult<nlohmann::json> request(Method method, std::string_view path,
                                    const std::optional<ojson>& body = std::nullopt,
                                    const std::optional<std::string>& idempotency_key = std::nullopt);

  // POST without Authorization and without renewal (sign-in and sign-out only).
  ApiResult<nlohmann::json> post_public(std::string_view path, const ojson& body);

  // Renews both tokens with the stored refresh token (kSessionEnded, without a request,
  // when there is none; a 401 clears the session). Joins a renewal already under way.
  Result<void, ApiError> refresh();
  bool has_access_token() const;

  // PUT of raw bytes to a pre-signed storage URL with the server's headers. The URL must
  // be https (plain http only to loopback), else kRejected "upload_rejected".
  Result<void, ApiError> put_to_storage(const std::string& url,
                                        const std::vector<std::pair<std::string, std::string>>& headers,
                                        std::string_view bytes);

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
  Result<void, ApiError> renew(const std::optional<std::string>* stale);
  Result<void, ApiError> run_renewal();
  std::optional<std::string> access_token() const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::function<void()> on_answer_;
  std::atomic<int64_t> server_offset_ms_{0};
};

}  // namespace tq
