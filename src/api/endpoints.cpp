#include "api/endpoints.h"

#include "api/decode.h"
#include "api/url.h"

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

std::string sync_idempotency_key(std::string_view entry_id, size_t heartbeat_count) {
  return "sync-" + std::string(entry_id) + "-" + std::to_string(heartbeat_count);
}

std::string screenshot_idempotency_key(std::string_view entry_id, std::string_view interval_start) {
  return "shot-" + std::string(entry_id) + "-" + std::string(interval_start);
}

ApiResult<LoginResponse> login(ApiClient& api, const SignIn& body) {
  return decode_answer<LoginResponse>(api.post_public("/v1/auth/login", to_json(body)));
}

ApiResult<json> logout(ApiClient& api, const std::string& refresh_token) {
  return api.post_public("/v1/auth/logout", ojson{{"refresh_token", refresh_token}});
}

ApiResult<Me> me(ApiClient& api) { return decode_answer<Me>(api.request(Method::kGet, "/v1/me")); }

ApiResult<Policy> policy(ApiClient& api) { return decode_answer<Policy>(api.request(Method::kGet, "/v1/policy")); }

ApiResult<json> accept_policy(ApiClient& api, const std::string& policy_version) {
  return api.request(Method::kPost, "/v1/policy/accept", ojson{{"policy_version", policy_version}});
}

ApiResult<RegisterResponse> register_device(ApiClient& api, const DeviceRegistration& body) {
  return decode_answer<RegisterResponse>(api.request(Method::kPost, "/v1/devices/register", to_json(body)));
}

ApiResult<std::vector<Project>> my_projects(ApiClient& api) {
  return decode_answer<std::vector<Project>>(api.request(Method::kGet, "/v1/projects/mine"));
}

ApiResult<json> pin_project(ApiClient& api, std::string_view project_id) {
  return api.request(Method::kPut, path_with_id("projects", project_id, "/pin"));
}

ApiResult<json> unpin_project(ApiClient& api, std::string_view project_id) {
  return api.request(Method::kDelete, path_with_id("projects", project_id, "/pin"));
}

ApiResult<Entry> start_entry(ApiClient& api, const StartRequest& body, const std::string& idempotency_key) {
  return decode_answer<Entry>(api.request(Method::kPost, "/v1/entries/start", to_json(body), idempotency_key));
}

ApiResult<Entry> stop_entry(ApiClient& api, std::string_view entry_id, StopAt at,
                            const std::optional<std::string>& idempotency_key) {
  return decode_answer<Entry>(
      api.request(Method::kPost, path_with_id("entries", entry_id, "/stop"), to_json(at), idempotency_key));
}

ApiResult<OpenEntry> open_entry(ApiClient& api) {
  return decode_answer<OpenEntry>(api.request(Method::kGet, "/v1/entries/open"));
}

ApiResult<Entry> send_heartbeat(ApiClient& api, const Heartbeat& heartbeat, const std::string& idempotency_key) {
  return decode_answer<Entry>(api.request(Method::kPost, path_with_id("entries", heartbeat.entry_id, "/heartbeat"),
                                          to_json(heartbeat), idempotency_key));
}

ApiResult<SyncResponse> sync_entry(ApiClient& api, std::string_view entry_id, const SyncRequest& body) {
  return decode_answer<SyncResponse>(api.request(Method::kPost, path_with_id("entries", entry_id, "/sync"),
                                                 to_json(body),
                                                 sync_idempotency_key(entry_id, body.heartbeats.size())));
}

ApiResult<json> adjust_entry(ApiClient& api, std::string_view entry_id, const IdleAdjustment& body) {
  return api.request(Method::kPost, path_with_id("entries", entry_id, "/adjustments"), to_json(body));
}

ApiResult<Totals> totals(ApiClient& api, std::string_view time_zone) {
  return decode_answer<Totals>(
      api.request(Method::kGet, "/v1/entries/totals?tz=" + encode_query_value(time_zone)));
}

ApiResult<Entry> manual_entry(ApiClient& api, const ojson& body, const std::string& idempotency_key) {
  return decode_answer<Entry>(api.request(Method::kPost, "/v1/entries/manual", body, idempotency_key));
}

ApiResult<Presigned> presign_screenshot(ApiClient& api, const PresignRequest& body) {
  return decode_answer<Presigned>(api.request(Method::kPost, "/v1/screenshots/presign", to_json(body),
                                              screenshot_idempotency_key(body.entry_id, body.interval_start)));
}

Result<void, ApiError> upload_screenshot(ApiClient& api, const Upload& upload, std::string_view bytes) {
  return api.put_to_storage(upload.url, upload.headers, bytes);
}

ApiResult<json> confirm_screenshot(ApiClient& api, std::string_view screenshot_id) {
  return api.request(Method::kPost, path_with_id("screenshots", screenshot_id, "/confirm"));
}

ApiResult<json> report_missing_screenshot(ApiClient& api, const MissingScreenshot& body) {
  return api.request(Method::kPost, "/v1/screenshots/missing", to_json(body));
}

ApiResult<json> delete_screenshot(ApiClient& api, std::string_view screenshot_id) {
  return api.request(Method::kDelete, path_with_id("screenshots", screenshot_id));
}

}  // namespace tq::endpoints
