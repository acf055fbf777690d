#pragma once
// The process's one HTTP client over libcurl: a share handle holds the connection, DNS
// and TLS-session caches, so consecutive requests reuse a connection; each exchange runs
// on its own easy handle (kept in a small pool). Thread-safe.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace tq {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string_view method;  // GET, POST, PUT, PATCH, DELETE
  std::string url;          // absolute
  HeaderList headers;       // sent as given; checked for characters a header cannot hold
  std::optional<std::string_view> body;  // no Content-Type is added for it
};

struct HttpResponse {
  uint16_t status = 0;
  std::string body;  // raw bytes
};

struct HttpOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{15'000};  // connecting through the end of the body
};

// A header name must be an HTTP token; a value must not hold control characters (so
// nothing can smuggle a line break into the request).
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

class HttpClient {
 public:
  explicit HttpClient(HttpOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Called once per exchange, as soon as the final response's headers are in and before
  // the body is read.
  using HeadersSeen = std::function<void(uint16_t status, const HeaderList& headers)>;

  // One exchange. The error is the transport's description (connect failure, time-out,
  // TLS failure, body read failure, invalid URL or header).
  Result<HttpResponse, std::string> perform(const HttpRequest& request, const HeadersSeen& on_headers = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tq
