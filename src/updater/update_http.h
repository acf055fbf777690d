#pragma once
// The updater's own HTTP client: a plain libcurl easy handle per request, with the
// agent's User-Agent, no bearer token and no idempotency key. Only https URLs are
// fetched, and plain http only from loopback hosts.

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tq {

// https, or http to 127.0.0.0/8, ::1 or localhost.
bool update_url_allowed(std::string_view url);

struct UpdateHttpOptions {
  std::string user_agent;  // "Tessaro-Dorvik/0.1.0 (linux)"
  long connect_timeout_s = 10;
  long manifest_timeout_s = 15;   // the whole exchange
  long download_timeout_s = 1800;  // the whole download
  uint64_t max_manifest_bytes = 1 << 20;
  uint64_t max_download_bytes = uint64_t{512} << 20;
};

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// GET asking for JSON. Any status is an answer; transport failures are errors.
Result<HttpAnswer, std::string> fetch_manifest(const std::string& url, const UpdateHttpOptions& opts,
                                               std::stop_token stop = {});

// GET with "Accept: application/octet-stream", streamed into `target` (created or
// truncated). Fails on anything but a 2xx answer or when the body passes the size cap;
// redirects are followed to https URLs only.
Result<void, std::string> download_to_file(const std::string& url, const std::filesystem::path& target,
                                           const UpdateHttpOptions& opts, std::stop_token stop = {});

}  // namespace tq
