#pragma once
// The updater's requests, on the process's one HTTP client (api/http_client.h): its
// User-Agent, connection cache and URL policy, no bearer token and no idempotency key.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "api/http_client.h"
#include "util/result.h"

namespace tq {

// The URL policy of every request (api/url.h): https, or http to a loopback host.
bool update_url_allowed(std::string_view url);

struct UpdateHttpOptions {
  std::chrono::milliseconds manifest_timeout{15'000};     // the whole exchange
  std::chrono::milliseconds download_timeout{1'800'000};  // the whole download
  // A download that stalls ends long before its total limit.
  LowSpeedLimit download_low_speed{1024, std::chrono::seconds(60)};
  uint64_t max_manifest_bytes = 1 << 20;
  uint64_t max_download_bytes = uint64_t{512} << 20;
};

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// GET asking for JSON; redirects are not followed. Any status is an answer; transport
// failures are errors.
Result<HttpAnswer, std::string> fetch_manifest(HttpClient& http, const std::string& url,
                                               const UpdateHttpOptions& opts, std::stop_token stop = {});

// GET with "Accept: application/octet-stream", streamed into `target` (created or
// truncated). Fails on anything but a 2xx answer or when the body passes the size cap;
// redirects are followed, each hop under the URL policy.
Result<void, std::string> download_to_file(HttpClient& http, const std::string& url,
                                           const std::filesystem::path& target, const UpdateHttpOptions& opts,
                                           std::stop_token stop = {});

}  // namespace tq
