#include "api/http_client.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <mutex>

#include <curl/curl.h>

#include "api/url.h"

namespace tq {
namespace {

constexpr int kMaxRedirects = 5;

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool is_redirect(uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one exchange collects while curl runs it.
struct Transfer {
  const HttpClient::HeadersSeen* on_headers = nullptr;
  const BodySink* sink = nullptr;
  const std::stop_token* stop = nullptr;
  bool may_follow = false;
  uint64_t cap = 0;

  uint16_t status = 0;
  HeaderList headers;
  bool headers_done = false;
  bool following = false;  // this answer is a redirect we follow: its body is dropped
  uint64_t received = 0;
  bool too_large = false;
  bool sink_failed = false;
  bool refused_address = false;
  std::string body;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  if (t->following) return len;
  if (t->received + len > t->cap) {
    t->too_large = true;
    return 0;  // curl reports a write error
  }
  t->received += len;
  try {
    if (t->sink && *t->sink) {
      if (!(*t->sink)(std::string_view(data, len))) {
        t->sink_failed = true;
        return 0;
      }
    } else {
      t->body.append(data, len);
    }
  } catch (...) {
    t->sink_failed = true;
    return 0;
  }
  return len;
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  if (t->headers_done) return len;  // trailers
  try {
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
      // A new response begins (after an interim 1xx one, headers start over). A proxy's
      // CONNECT answer never gets here: libcurl is told to keep it to itself.
      t->headers.clear();
      t->status = 0;
      const size_t sp = line.find(' ');
      if (sp != std::string_view::npos && line.size() >= sp + 4) {
        uint16_t status = 0;
        for (size_t i = sp + 1; i < sp + 4; ++i) {
          if (!std::isdigit(static_cast<unsigned char>(line[i]))) return len;
          status = static_cast<uint16_t>(status * 10 + (line[i] - '0'));
        }
        t->status = status;
      }
    } else if (line.empty()) {
      if (t->status >= 200) {
        t->headers_done = true;
        bool has_location = false;
        for (const auto& [name, value] : t->headers)
          if (iequals(name, "Location") && !value.empty()) has_location = true;
        t->following = t->may_follow && is_redirect(t->status) && has_location;
        if (!t->following && t->on_headers && *t->on_headers) (*t->on_headers)(t->status, t->headers);
      }
    } else if ((line.front() == ' ' || line.front() == '\t') && !t->headers.empty()) {
      t->headers.back().second += " ";
      t->headers.back().second += trim(line);
    } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
      t->headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
  } catch (...) {
    return 0;
  }
  return len;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* t = static_cast<const Transfer*>(user);
  return t->stop->stop_requested() ? 1 : 0;
}

bool loopback_address(const sockaddr& a) {
  if (a.sa_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
  }
  if (a.sa_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  }
  return false;
}

// Plain http: whatever a name resolved to, only a loopback address is connected to.
curl_socket_t open_loopback_only(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN && !loopback_address(address->addr)) {
    t->refused_address = true;
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// scheme://host:port, for telling whether a redirect leaves the origin.
std::string origin_of(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  std::string out;
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    if (curl_url_get(u.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK || !text) return {};
    out += text;
    out += '|';
    curl_free(text);
  }
  return out;
}

// Wakes the transfer's poll when its stop token fires.
struct Wake {
  CURLM* multi;
  void operator()() const noexcept { curl_multi_wakeup(multi); }
};

HttpFailure failure(HttpFailure::Kind kind, std::string text) { return HttpFailure{kind, std::move(text), {}}; }

}  // namespace

std::string agent_user_agent(std::string_view version, std::string_view os) {
  return "Tessaro-Dorvik/" + std::string(version) + " (" + std::string(os) + ")";
}

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c)) continue;
    if (std::strchr("!#$%&'*+-.^_`|~", c) == nullptr || c == 0) return false;
  }
  return true;
}

bool valid_header_value(std::string_view value) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

struct HttpClient::Impl {
  HttpClientConfig config;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // An easy handle and the multi handle that drives it; idle ones wait in the pool.
  struct Handle {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
  };
  std::mutex pool_m;
  std::vector<Handle> pool;  // GUARDED_BY(pool_m)

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<size_t>(data)].unlock();
  }

  std::optional<Handle> acquire() {
    {
      std::lock_guard lk(pool_m);
      if (!pool.empty()) {
        Handle h = pool.back();
        pool.pop_back();
        return h;
      }
    }
    Handle h{curl_easy_init(), curl_multi_init()};
    if (!h.easy || !h.multi) {
      if (h.easy) curl_easy_cleanup(h.easy);
      if (h.multi) curl_multi_cleanup(h.multi);
      return std::nullopt;
    }
    return h;
  }
  void release(Handle h) {
    // Detach the per-exchange pointers before the handle waits in the pool.
    curl_easy_reset(h.easy);
    std::lock_guard lk(pool_m);
    pool.push_back(h);
  }

  struct Hop {
    HttpResponse response;
    std::optional<std::string> redirect_to;
  };
  Result<Hop, HttpFailure> run_hop(const HttpRequest& request, const std::string& url, curl_slist* headers,
                                   bool loopback_only, bool may_follow, const HeadersSeen& on_headers);
};

HttpClient::HttpClient(HttpClientConfig config) : impl_(std::make_unique<Impl>()) {
  static std::once_flag curl_init;
  std::call_once(curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  impl_->config = std::move(config);
  impl_->share = curl_share_init();
  if (impl_->share) {
    curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

HttpClient::~HttpClient() {
  // Easy handles go first: a share handle in use cannot be cleaned up.
  for (const Impl::Handle& h : impl_->pool) {
    curl_easy_cleanup(h.easy);
    curl_multi_cleanup(h.multi);
  }
  impl_->pool.clear();
  if (impl_->share) curl_share_cleanup(impl_->share);
}

const HttpClientConfig& HttpClient::config() const { return impl_->config; }

Result<HttpResponse, HttpFailure> HttpClient::perform(const HttpRequest& request, const HeadersSeen& on_headers) {
  using Kind = HttpFailure::Kind;
  if (request.options.stop.stop_requested()) return err(failure(Kind::kCancelled, "cancelled"));
  bool has_content_type = false;
  bool has_accept = false;
  for (const auto& [name, value] : request.headers) {
    if (!valid_header_name(name)) return err(failure(Kind::kTransport, "invalid header name"));
    if (!valid_header_value(value)) return err(failure(Kind::kTransport, "invalid header value for " + name));
    if (iequals(name, "Content-Type")) has_content_type = true;
    if (iequals(name, "Accept")) has_accept = true;
  }
  // The fixed lines, then the caller's; a hop to another origin goes without the
  // caller's Authorization.
  auto header_lines = [&](bool keep_authorization) -> std::optional<Slist> {
    std::vector<std::string> lines;
    if (!has_accept) lines.emplace_back("Accept: */*");
    // No "Expect: 100-continue" round trip before a body.
    lines.emplace_back("Expect:");
    // Without this curl would label every POST, with or without a body, as a form.
    if (!has_content_type) lines.emplace_back("Content-Type:");
    for (const auto& [name, value] : request.headers) {
      if (!keep_authorization && iequals(name, "Authorization")) continue;
      lines.push_back(value.empty() ? name + ";" : name + ": " + value);
    }
    curl_slist* raw = nullptr;
    for (const std::string& line : lines) {
      curl_slist* next = curl_slist_append(raw, line.c_str());
      if (!next) {
        curl_slist_free_all(raw);
        return std::nullopt;
      }
      raw = next;
    }
    return Slist(raw);
  };

  const bool may_follow = request.options.redirects == Redirects::kFollow && request.method == "GET";
  const std::string first_origin = may_follow ? origin_of(request.url) : std::string();
  std::string url = request.url;
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    auto refused = [&](std::string text) {
      HttpFailure f = failure(Kind::kRefusedUrl, std::move(text));
      f.url = url;
      return f;
    };
    for (char ch : url) {
      const auto c = static_cast<unsigned char>(ch);
      if (c <= 0x20 || c == 0x7f) return err(refused("invalid URL"));
    }
    const UrlCheck check = check_url(url);
    if (check.verdict != UrlVerdict::kAllowed) return err(refused(check.detail));
    auto lines = header_lines(hop == 0 || origin_of(url) == first_origin);
    if (!lines) return err(failure(Kind::kTransport, "out of memory"));
    auto result = impl_->run_hop(request, url, lines->get(), check.loopback_only, may_follow, on_headers);
    if (!result) return err(std::move(result.error()));
    if (!result->redirect_to) return std::move(result->response);
    url = std::move(*result->redirect_to);
  }
  return err(failure(Kind::kTransport, "too many redirects"));
}

Result<HttpClient::Impl::Hop, HttpFailure> HttpClient::Impl::run_hop(const HttpRequest& request,
                                                                     const std::string& url, curl_slist* headers,
                                                                     bool loopback_only, bool may_follow,
                                                                     const HeadersSeen& on_headers) {
  using Kind = HttpFailure::Kind;
  const RequestOptions& o = request.options;
  auto acquired = acquire();
  if (!acquired) return err(failure(Kind::kTransport, "could not create an HTTP request"));
  const Handle handle = *acquired;
  CURL* h = handle.easy;

  Transfer t;
  t.on_headers = &on_headers;
  t.sink = &request.sink;
  t.stop = &o.stop;
  t.may_follow = may_follow;
  t.cap = o.max_body_bytes;
  std::array<char, CURL_ERROR_SIZE> error_text{};

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  if (share) curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, config.user_agent.c_str());
  if (!config.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, config.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout.count()));
  // 0 would mean no limit at all.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(o.total_timeout.count())));
  if (o.low_speed) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(o.low_speed->bytes_per_second));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(o.low_speed->window.count())));
  }
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.max_body_bytes));
  // Behind a proxy the header callback sees the origin's answer only.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (loopback_only) {
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_loopback_only);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data());

  const std::string method(request.method);
  const bool body_method = method == "POST" || method == "PUT" || method == "PATCH";
  if (request.body || body_method) {
    // A body-less POST, PUT or PATCH still announces Content-Length: 0.
    const std::string_view body = request.body.value_or(std::string_view());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data() ? body.data() : "");
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  // Driven through the multi handle so that a stop wakes the poll at once.
  CURLcode rc = CURLE_OK;
  bool cancelled = false;
  bool driver_failed = false;
  curl_multi_add_handle(handle.multi, h);
  {
    std::optional<std::stop_callback<Wake>> wake;
    if (o.stop.stop_possible()) wake.emplace(o.stop, Wake{handle.multi});
    for (int running = 1;;) {
      if (o.stop.stop_requested()) {
        cancelled = true;
        break;
      }
      if (curl_multi_perform(handle.multi, &running) != CURLM_OK) {
        driver_failed = true;
        break;
      }
      if (running == 0) break;
      if (curl_multi_poll(handle.multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
        driver_failed = true;
        break;
      }
    }
  }
  if (!cancelled && !driver_failed) {
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(handle.multi, &queued))
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) rc = msg->data.result;
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK && o.stop.stop_requested()) cancelled = true;
  // Removing a transfer under way closes its connection.
  curl_multi_remove_handle(handle.multi, h);

  long status = 0;
  curl_off_t total_us = 0;
  char* redirect = nullptr;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(h, CURLINFO_TOTAL_TIME_T, &total_us);
  if (t.following) curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect);
  std::optional<std::string> redirect_to;
  if (redirect) redirect_to = std::string(redirect);  // owned by the handle: copy before release
  release(handle);

  if (cancelled) return err(failure(Kind::kCancelled, "cancelled"));
  if (driver_failed) return err(failure(Kind::kTransport, "HTTP transfer failed"));
  if (rc != CURLE_OK) {
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) return err(failure(Kind::kTooLarge, "answer too large"));
    if (t.sink_failed) return err(failure(Kind::kSinkFailed, "could not store the answer"));
    if (t.refused_address) {
      HttpFailure f = failure(Kind::kRefusedUrl, "refused: plain http to an address that is not loopback");
      f.url = url;
      return err(std::move(f));
    }
    std::string text = error_text[0] ? std::string(error_text.data()) : std::string(curl_easy_strerror(rc));
    return err(failure(rc == CURLE_OPERATION_TIMEDOUT ? Kind::kTimedOut : Kind::kTransport, std::move(text)));
  }
  Hop hop;
  hop.response.status = static_cast<uint16_t>(status);
  hop.response.headers = std::move(t.headers);
  hop.response.body = std::move(t.body);
  hop.response.elapsed = std::chrono::microseconds(total_us);
  hop.redirect_to = std::move(redirect_to);
  return hop;
}

}  // namespace tq
