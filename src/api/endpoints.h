#pragma once
// One call per server endpoint: the method, the path (identifiers percent-encoded where
// they hold characters outside the unreserved set), the idempotency key, the body and the
// record the answer decodes into. Callers never build a path by hand; the page's
// pass-through requests go through ApiClient::request directly.
//
// Every call is the authenticated path (bearer token, one renewal and one retry after a
// 401) unless noted.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "api/records.h"

namespace tq::endpoints {

// Sign-in and sign-out: POST without Authorization and without renewal.
ApiResult<LoginResponse> login(ApiClient& api, const SignIn& body);
ApiResult<nlohmann::json> logout(ApiClient& api, const std::string& refresh_token);

ApiResult<Me> me(ApiClient& api);
ApiResult<Policy> policy(ApiClient& api);
ApiResult<nlohmann::json> accept_policy(ApiClient& api, const std::string& policy_version);
ApiResult<RegisterResponse> register_device(ApiClient& api, const DeviceRegistration& body);

ApiResult<std::vector<Project>> my_projects(ApiClient& api);
ApiResult<nlohmann::json> pin_project(ApiClient& api, std::string_view project_id);
ApiResult<nlohmann::json> unpin_project(ApiClient& api, std::string_view project_id);

// `idempotency_key`: a fresh version-4 UUID per operation, reused by its retries.
ApiResult<Entry> start_entry(ApiClient& api, const StartRequest& body, const std::string& idempotency_key);
// No key for the stop that the offline sync sends.
ApiResult<Entry> stop_entry(ApiClient& api, std::string_view entry_id, StopAt at,
                            const std::optional<std::string>& idempotency_key);
ApiResult<OpenEntry> open_entry(ApiClient& api);
// To the entry named by the heartbeat's entry_id.
ApiResult<Entry> send_heartbeat(ApiClient& api, const Heartbeat& heartbeat, const std::string& idempotency_key);
// Key "sync-" + entry id + "-" + number of heartbeats in the body.
ApiResult<SyncResponse> sync_entry(ApiClient& api, std::string_view entry_id, const SyncRequest& body);
ApiResult<nlohmann::json> adjust_entry(ApiClient& api, std::string_view entry_id, const IdleAdjustment& body);
// `time_zone`: an IANA name; percent-encoded where needed ("Etc/GMT+5").
ApiResult<Totals> totals(ApiClient& api, std::string_view time_zone);
// The page's body, passed through unchanged.
ApiResult<Entry> manual_entry(ApiClient& api, const ojson& body, const std::string& idempotency_key);

// Key "shot-" + entry id + "-" + interval start.
ApiResult<Presigned> presign_screenshot(ApiClient& api, const PresignRequest& body);
// The PUT of the image bytes to the storage address of a presign answer.
Result<void, ApiError> upload_screenshot(ApiClient& api, const Upload& upload, std::string_view bytes);
ApiResult<nlohmann::json> confirm_screenshot(ApiClient& api, std::string_view screenshot_id);
ApiResult<nlohmann::json> report_missing_screenshot(ApiClient& api, const MissingScreenshot& body);
ApiResult<nlohmann::json> delete_screenshot(ApiClient& api, std::string_view screenshot_id);

// The keys derived from their requests, for callers that log or store them.
std::string sync_idempotency_key(std::string_view entry_id, size_t heartbeat_count);
std::string screenshot_idempotency_key(std::string_view entry_id, std::string_view interval_start);

}  // namespace tq::endpoints
