#include "api/endpoints.h"

#include "api/decode.h"
#include "api/url.h"
#include "util/uuid.h"

namespace tq::endpoints {
namespace {

using json = nlohmann::json;

// "/v1/<prefix>/<id><suffix>" with the identifier encoded as one path segment.
std::string path_with_id(std::string_view prefix, std::string_view id, std::string_view suffix = {}) {
  std::string path = "/v1/";
  path += prefix;
  path += '/';
  path += encode_path_segment(id);
  path += suffix;
  return path;
}

}  // namespace

std::string adjustment_idempotency_key(std::string_view entry_id, const IdleAdjustment& span) {
  return "idle-" + std::string(entry_id) + "-" + span.from_at + "-" + span.to_at;
}

std::string new_sync_key(std::string_view entry_id) { return "sync-" + std::string(entry_id) + "-" + new_uuid_v4(); }

std::string screenshot_idempotency_key(std::string_view entry_id, std::string_view interval_start) {
  return "shot-" + std::string(entry_id) + "-" + std::string(interval_start);
}

ApiResult<LoginResponse> login(ApiClient& api, const SignIn& body, const CallOptions& options) {
  return decode_answer<LoginResponse>(api.post_public("/v1/auth/login", to_json(body), options));
}

ApiResult<json> logout(ApiClient& api, const std::string& refresh_token, const CallOptions& options) {
  return api.post_public("/v1/auth/logout", ojson{{"refresh_token", refresh_token}}, options);
}

ApiResult<Me> me(ApiClient& api, const CallOptions& options) { return decode_answer<Me>(api.request(Method::kGet, "/v1/me", std::nullopt, std::nullopt, options)); }

ApiResult<Policy> policy(ApiClient& api, const CallOptions& options) { return decode_answer<Policy>(api.request(Method::kGet, "/v1/policy", std::nullopt, std::nullopt, options)); }

ApiResult<json> accept_policy(ApiClient& api, const std::string& policy_version, const CallOptions& options) {
  return api.request(Method::kPost, "/v1/policy/accept", ojson{{"policy_version", policy_version}}, std::nullopt, options);
}

ApiResult<RegisterResponse> register_device(ApiClient& api, const DeviceRegistration& body, const CallOptions& options) {
  return decode_answer<RegisterResponse>(api.request(Method::kPost, "/v1/devices/register", to_json(body), std::nullopt, options));
}

ApiResult<std::vector<Project>> my_projects(ApiClient& api, const CallOptions& options) {
  return decode_answer<std::vector<Project>>(api.request(Method::kGet, "/v1/projects/mine", std::nullopt, std::nullopt, options));
}

ApiResult<json> pin_project(ApiClient& api, std::string_view project_id, const CallOptions& options) {
  return api.request(Method::kPut, path_with_id("projects", project_id, "/pin"), std::nullopt, std::nullopt, options);
}

ApiResult<json> unpin_project(ApiClient& api, std::string_view project_id, const CallOptions& options) {
  return api.request(Method::kDelete, path_with_id("projects", project_id, "/pin"), std::nullopt, std::nullopt, options);
}

ApiResult<Entry> start_entry(ApiClient& api, const StartRequest& body, const std::string& idempotency_key, const CallOptions& options) {
  return decode_answer<Entry>(api.request(Method::kPost, "/v1/entries/start", to_json(body), idempotency_key, options));
}

ApiResult<Entry> stop_entry(ApiClient& api, std::string_view entry_id, StopAt at,
                            const std::optional<std::string>& idempotency_key, const CallOptions& options) {
  return decode_answer<Entry>(
      api.request(Method::kPost, path_with_id("entries", entry_id, "/stop"), to_json(at), idempotency_key, options));
}

ApiResult<OpenEntry> open_entry(ApiClient& api, const CallOptions& options) {
  return decode_answer<OpenEntry>(api.request(Method::kGet, "/v1/entries/open", std::nullopt, std::nullopt, options));
}

ApiResult<Entry> send_heartbeat(ApiClient& api, const Heartbeat& heartbeat, const std::string& idempotency_key, const CallOptions& options) {
  return decode_answer<Entry>(api.request(Method::kPost, path_with_id("entries", heartbeat.entry_id, "/heartbeat"),
                                          to_json(heartbeat), idempotency_key, options));
}

ApiResult<SyncResponse> sync_entry(ApiClient& api, std::string_view entry_id, const SyncRequest& body,
                                   const std::string& idempotency_key, const CallOptions& options) {
  return decode_answer<SyncResponse>(api.request(Method::kPost, path_with_id("entries", entry_id, "/sync"),
                                                 to_json(body), idempotency_key, options));
}

ApiResult<json> adjust_entry(ApiClient& api, std::string_view entry_id, const IdleAdjustment& body, const CallOptions& options) {
  return api.request(Method::kPost, path_with_id("entries", entry_id, "/adjustments"), to_json(body),
                     adjustment_idempotency_key(entry_id, body), options);
}

ApiResult<Totals> totals(ApiClient& api, std::string_view time_zone, const CallOptions& options) {
  return decode_answer<Totals>(
      api.request(Method::kGet, "/v1/entries/totals?tz=" + encode_query_value(time_zone), std::nullopt, std::nullopt, options));
}

ApiResult<Entry> manual_entry(ApiClient& api, const ojson& body, const std::string& idempotency_key, const CallOptions& options) {
  return decode_answer<Entry>(api.request(Method::kPost, "/v1/entries/manual", body, idempotency_key, options));
}

ApiResult<Presigned> presign_screenshot(ApiClient& api, const PresignRequest& body, const CallOptions& options) {
  return decode_answer<Presigned>(api.request(Method::kPost, "/v1/screenshots/presign", to_json(body),
                                              screenshot_idempotency_key(body.entry_id, body.interval_start), options));
}

Result<void, ApiError> upload_screenshot(ApiClient& api, const Upload& upload, std::string_view bytes, const CallOptions& options) {
  return api.put_to_storage(upload.url, upload.headers, bytes, options);
}

ApiResult<json> confirm_screenshot(ApiClient& api, std::string_view screenshot_id, const CallOptions& options) {
  return api.request(Method::kPost, path_with_id("screenshots", screenshot_id, "/confirm"), std::nullopt, std::nullopt, options);
}

ApiResult<json> report_missing_screenshot(ApiClient& api, const MissingScreenshot& body, const CallOptions& options) {
  return api.request(Method::kPost, "/v1/screenshots/missing", to_json(body), std::nullopt, options);
}

ApiResult<json> delete_screenshot(ApiClient& api, std::string_view screenshot_id, const CallOptions& options) {
  return api.request(Method::kDelete, path_with_id("screenshots", screenshot_id), std::nullopt, std::nullopt, options);
}

}  // namespace tq::endpoints
