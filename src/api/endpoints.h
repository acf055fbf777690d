#pragma once
// One call per server endpoint: the method, the path (identifiers percent-encoded where
// they hold characters outside the unreserved set), the idempotency key, the body and the
// record the answer decodes into. Callers never build a path by hand; the page's
// pass-through requests go through ApiClient::request directly.
//
// Every call is the authenticated path (bearer token, one renewal and one retry after a
// 401) unless noted. Every call takes CallOptions (api/api_client.h): a time limit for
// the whole call and a stop token; for example the one short stop attempt on quit:
//   endpoints::stop_entry(api, id, StopAt::kNow, key, {.time_limit = Seconds(2)});

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "api/records.h"

namespace tq::endpoints {

// Sign-in and sign-out: POST without Authorization and without renewal.
ApiResult<LoginResponse> login(ApiClient& api, const SignIn& body, const CallOptions& options = {});
ApiResult<nlohmann::json> logout(ApiClient& api, const std::string& refresh_token, const CallOptions& options = {});

ApiResult<Me> me(ApiClient& api, const CallOptions& options = {});
ApiResult<Policy> policy(ApiClient& api, const CallOptions& options = {});
ApiResult<nlohmann::json> accept_policy(ApiClient& api, const std::string& policy_version, const CallOptions& options = {});
ApiResult<RegisterResponse> register_device(ApiClient& api, const DeviceRegistration& body, const CallOptions& options = {});

ApiResult<std::vector<Project>> my_projects(ApiClient& api, const CallOptions& options = {});
ApiResult<nlohmann::json> pin_project(ApiClient& api, std::string_view project_id, const CallOptions& options = {});
ApiResult<nlohmann::json> unpin_project(ApiClient& api, std::string_view project_id, const CallOptions& options = {});

// `idempotency_key`: a fresh version-4 UUID per operation, reused by its retries.
ApiResult<Entry> start_entry(ApiClient& api, const StartRequest& body, const std::string& idempotency_key, const CallOptions& options = {});
// No key for the stop that the offline sync sends.
ApiResult<Entry> stop_entry(ApiClient& api, std::string_view entry_id, StopAt at,
                            const std::optional<std::string>& idempotency_key, const CallOptions& options = {});
ApiResult<OpenEntry> open_entry(ApiClient& api, const CallOptions& options = {});
// To the entry named by the heartbeat's entry_id.
ApiResult<Entry> send_heartbeat(ApiClient& api, const Heartbeat& heartbeat, const std::string& idempotency_key, const CallOptions& options = {});
// `idempotency_key` names the batch the body carries (see OfflineStore::batch_for).
ApiResult<SyncResponse> sync_entry(ApiClient& api, std::string_view entry_id, const SyncRequest& body,
                                   const std::string& idempotency_key, const CallOptions& options = {});
// Keyed by the span (see adjustment_idempotency_key): a discard whose answer was lost is
// sent again, by the user or from the offline store, without being applied twice.
ApiResult<nlohmann::json> adjust_entry(ApiClient& api, std::string_view entry_id, const IdleAdjustment& body, const CallOptions& options = {});
// `time_zone`: an IANA name; percent-encoded where needed ("Etc/GMT+5").
ApiResult<Totals> totals(ApiClient& api, std::string_view time_zone, const CallOptions& options = {});
// The page's body, passed through unchanged.
ApiResult<Entry> manual_entry(ApiClient& api, const ojson& body, const std::string& idempotency_key, const CallOptions& options = {});

// Key "shot-" + entry id + "-" + interval start.
ApiResult<Presigned> presign_screenshot(ApiClient& api, const PresignRequest& body, const CallOptions& options = {});
// The PUT of the image bytes to the storage address of a presign answer.
Result<void, ApiError> upload_screenshot(ApiClient& api, const Upload& upload, std::string_view bytes, const CallOptions& options = {});
ApiResult<nlohmann::json> confirm_screenshot(ApiClient& api, std::string_view screenshot_id, const CallOptions& options = {});
ApiResult<nlohmann::json> report_missing_screenshot(ApiClient& api, const MissingScreenshot& body, const CallOptions& options = {});
ApiResult<nlohmann::json> delete_screenshot(ApiClient& api, std::string_view screenshot_id, const CallOptions& options = {});

// The keys derived from their requests, for callers that log or store them.
// A sync batch's key: "sync-" + entry id + "-" + a new random UUID. It names one body (a
// count of heartbeats would name two batches of the same size).
std::string new_sync_key(std::string_view entry_id);
// "idle-" + entry id + "-" + the span's start and end as sent: one discard, one key.
std::string adjustment_idempotency_key(std::string_view entry_id, const IdleAdjustment& span);
std::string screenshot_idempotency_key(std::string_view entry_id, std::string_view interval_start);

}  // namespace tq::endpoints
