#include "api/http_client.h"

#include <array>
#include <cctype>
#include <cstring>
#include <mutex>

#include <curl/curl.h>

namespace tq {
namespace {

std::once_flag g_curl_init;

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

// What one exchange collects while curl runs it.
struct Transfer {
  const HttpClient::HeadersSeen* on_headers = nullptr;
  uint16_t status = 0;
  HeaderList headers;
  bool headers_done = false;
  std::string body;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    t->body.append(data, size * count);
  } catch (...) {
    return 0;  // curl reports a write error
  }
  return size * count;
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  if (t->headers_done) return len;  // trailers
  try {
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
      // A new response begins (after an interim 1xx one, headers start over).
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
        if (t->on_headers && *t->on_headers) (*t->on_headers)(t->status, t->headers);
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

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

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
  HttpOptions options;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex pool_m;
  std::vector<CURL*> pool;  // GUARDED_BY(pool_m): idle easy handles

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<size_t>(data)].unlock();
  }

  CURL* acquire() {
    {
      std::lock_guard lk(pool_m);
      if (!pool.empty()) {
        CURL* h = pool.back();
        pool.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  void release(CURL* h) {
    // Detach the per-exchange pointers before the handle waits in the pool.
    curl_easy_reset(h);
    std::lock_guard lk(pool_m);
    pool.push_back(h);
  }
};

HttpClient::HttpClient(HttpOptions options) : impl_(std::make_unique<Impl>()) {
  std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  impl_->options = std::move(options);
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
  for (CURL* h : impl_->pool) curl_easy_cleanup(h);
  impl_->pool.clear();
  if (impl_->share) curl_share_cleanup(impl_->share);
}

Result<HttpResponse, std::string> HttpClient::perform(const HttpRequest& request, const HeadersSeen& on_headers) {
  for (char ch : request.url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7f) return err(std::string("invalid URL"));
  }
  curl_slist* raw_list = nullptr;
  bool has_content_type = false;
  bool has_accept = false;
  for (const auto& [name, value] : request.headers) {
    if (!valid_header_name(name)) return err(std::string("invalid header name"));
    if (!valid_header_value(value)) return err("invalid header value for " + name);
    if (iequals(name, "Content-Type")) has_content_type = true;
    if (iequals(name, "Accept")) has_accept = true;
  }
  std::vector<std::string> lines;
  if (!has_accept) lines.emplace_back("Accept: */*");
  // No "Expect: 100-continue" round trip before a body.
  lines.emplace_back("Expect:");
  // Without this curl would label every body as a form.
  if (request.body && !has_content_type) lines.emplace_back("Content-Type:");
  for (const auto& [name, value] : request.headers)
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  for (const std::string& line : lines) {
    curl_slist* next = curl_slist_append(raw_list, line.c_str());
    if (!next) {
      curl_slist_free_all(raw_list);
      return err(std::string("out of memory"));
    }
    raw_list = next;
  }
  std::unique_ptr<curl_slist, SlistDeleter> header_list(raw_list);

  CURL* h = impl_->acquire();
  if (!h) return err(std::string("could not create an HTTP request"));
  Transfer t;
  t.on_headers = &on_headers;
  std::array<char, CURL_ERROR_SIZE> error_text{};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  if (impl_->share) curl_easy_setopt(h, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_USERAGENT, impl_->options.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(impl_->options.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(impl_->options.total_timeout.count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data());

  const std::string method(request.method);
  const bool sends_body = request.body || method == "POST" || method == "PUT" || method == "PATCH";
  if (sends_body) {
    // A body-less POST still announces Content-Length: 0.
    const std::string_view body = request.body.value_or(std::string_view());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data() ? body.data() : "");
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  impl_->release(h);
  if (rc != CURLE_OK) {
    std::string text = error_text[0] ? std::string(error_text.data()) : std::string(curl_easy_strerror(rc));
    return err(std::move(text));
  }
  HttpResponse response;
  response.status = static_cast<uint16_t>(status);
  response.body = std::move(t.body);
  return response;
}

}  // namespace tq
