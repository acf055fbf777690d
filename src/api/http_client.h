#pragma once
// The process's one HTTP client over libcurl, used for the API, the storage uploads and
// the updater's checks and downloads. A share handle holds the connection, DNS and
// TLS-session caches, so consecutive requests reuse a connection; each exchange runs on
// its own easy handle (kept in a small pool with the multi handle that drives it, so a
// stop request wakes the transfer at once instead of at libcurl's next progress tick).
//
// Every URL, redirect hops included, passes the one URL policy of api/url.h: https, or
// plain http straight to a loopback address (never through a proxy, and the address
// actually connected to is checked, whatever the name resolved to).
//
// Thread-safe: any number of exchanges may run at once.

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

#include "util/result.h"

namespace tq {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// "Tessaro-Dorvik/<version> (<os>)", the User-Agent of every request of the agent.
std::string agent_user_agent(std::string_view version, std::string_view os);

struct HttpClientConfig {
  std::string user_agent{};
  std::chrono::milliseconds connect_timeout{10'000};
  // A PEM bundle trusted instead of the system's (tests with their own authority); empty:
  // the system's store.
  std::string ca_file{};
};

// Abort when fewer than `bytes_per_second` moved, on average, over `window` (libcurl
// counts whole seconds).
struct LowSpeedLimit {
  uint32_t bytes_per_second = 1;
  std::chrono::seconds window{30};
};

enum class Redirects {
  kRefuse,  // a 3xx answer is the answer
  kFollow,  // GET only: up to 5 hops, each checked by the URL policy; Authorization is
            // dropped when a hop leaves the origin
};

// The limits and controls of one exchange. All time limits are real (libcurl's).
struct RequestOptions {
  // From the start of connecting to the end of the body; each redirect hop gets it anew.
  std::chrono::milliseconds total_timeout{15'000};
  std::optional<LowSpeedLimit> low_speed{};
  // Cap on the answer's body: announced (Content-Length) or actually received.
  uint64_t max_body_bytes = uint64_t{4} << 20;
  Redirects redirects = Redirects::kRefuse;
  // Ends the exchange at once when stopped (also before it starts).
  std::stop_token stop{};
};

// Takes the answer's body piece by piece instead of HttpResponse::body (downloads);
// false stops the transfer as kSinkFailed. Only the final answer's body reaches it, never
// that of a redirect that is followed.
using BodySink = std::function<bool(std::string_view chunk)>;

struct HttpRequest {
  std::string_view method;  // GET, POST, PUT, PATCH, DELETE
  std::string url;          // absolute
  // Sent as given; checked for characters a header cannot hold. Accept defaults to */*.
  HeaderList headers;
  // No body: nothing is sent after the headers, and neither Content-Type nor (for GET and
  // DELETE) Content-Length goes out; POST, PUT and PATCH announce Content-Length: 0.
  // A body gets no Content-Type of its own: the caller names it in `headers`.
  std::optional<std::string_view> body;
  RequestOptions options;
  BodySink sink;
};

struct HttpResponse {
  uint16_t status = 0;
  HeaderList headers;  // the origin's, whatever proxy stood between
  std::string body;    // raw bytes; empty when a sink took them
  std::chrono::microseconds elapsed{0};  // libcurl's total time of the last hop
};

struct HttpFailure {
  enum class Kind {
    kTransport,   // connect, TLS, read failures; invalid header values
    kTimedOut,    // the total or low-speed limit
    kCancelled,   // the stop token
    kTooLarge,    // the body cap
    kSinkFailed,  // the sink said no
    kRefusedUrl,  // the URL policy, or a URL that does not parse
  };
  Kind kind = Kind::kTransport;
  std::string text;  // for logs: libcurl's description, or what was refused
  std::string url;   // kRefusedUrl: the URL refused (a redirect's target, say)
};

// A header name must be an HTTP token; a value must not hold control characters (so
// nothing can smuggle a line break into the request).
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

class HttpClient {
 public:
  explicit HttpClient(HttpClientConfig config);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Called once per exchange, as soon as the final response's headers are in and before
  // its body is read (not for interim 1xx answers, a proxy's CONNECT answer or a redirect
  // that is followed).
  using HeadersSeen = std::function<void(uint16_t status, const HeaderList& headers)>;

  // One exchange. Any status is an answer; everything else is an HttpFailure.
  Result<HttpResponse, HttpFailure> perform(const HttpRequest& request, const HeadersSeen& on_headers = {});

  const HttpClientConfig& config() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tq
