#include "updater/update_http.h"

#include <curl/curl.h>

#include <charconv>
#include <cstdio>
#include <memory>
#include <mutex>

namespace tq {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_ipv4_loopback(std::string_view host) {
  int parts = 0;
  int first = -1;
  while (!host.empty()) {
    const size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    if (part.empty() || part.size() > 3) return false;
    int v = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (ec != std::errc() || end != part.data() + part.size() || v > 255) return false;
    if (parts == 0) first = v;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4 && first == 127;
}

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::string url_part(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK || !out) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

struct Sink {
  std::string* body = nullptr;  // or
  std::FILE* file = nullptr;
  uint64_t written = 0;
  uint64_t cap = 0;
  bool too_large = false;
  bool write_failed = false;
};

size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  const size_t len = size * n;
  if (s->written + len > s->cap) {
    s->too_large = true;
    return 0;
  }
  if (s->body) {
    s->body->append(data, len);
  } else if (std::fwrite(data, 1, len, s->file) != len) {
    s->write_failed = true;
    return 0;
  }
  s->written += len;
  return len;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* stop = static_cast<const std::stop_token*>(user);
  return stop->stop_requested() ? 1 : 0;
}

// Runs one GET; the status, or the failure's text.
Result<long, std::string> perform(const std::string& url, const char* accept, const UpdateHttpOptions& opts,
                                  long total_timeout_s, bool follow_redirects, Sink& sink,
                                  const std::stop_token& stop) {
  if (!update_url_allowed(url)) return err("URL not allowed: " + url);
  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return err(std::string("cannot create an HTTP handle"));
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, accept));
  CURL* h = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, opts.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, opts.connect_timeout_s);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, total_timeout_s);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  if (follow_redirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.cap));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) return err(std::string("response is too large"));
    if (sink.write_failed) return err(std::string("cannot write the download"));
    if (rc == CURLE_ABORTED_BY_CALLBACK) return err(std::string("cancelled"));
    return err(std::string(errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace

bool update_url_allowed(std::string_view url) {
  global_init();
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  if (!u) return false;
  const std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  const std::string scheme = url_part(u.get(), CURLUPART_SCHEME);
  const std::string host = url_part(u.get(), CURLUPART_HOST);
  if (host.empty()) return false;
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  return host == "localhost" || host == "[::1]" || is_ipv4_loopback(host);
}

Result<HttpAnswer, std::string> fetch_manifest(const std::string& url, const UpdateHttpOptions& opts,
                                               std::stop_token stop) {
  HttpAnswer answer;
  Sink sink;
  sink.body = &answer.body;
  sink.cap = opts.max_manifest_bytes;
  auto status = perform(url, "Accept: application/json", opts, opts.manifest_timeout_s,
                        /*follow_redirects=*/false, sink, stop);
  if (!status) return err(status.error());
  answer.status = *status;
  return answer;
}

Result<void, std::string> download_to_file(const std::string& url, const std::filesystem::path& target,
                                           const UpdateHttpOptions& opts, std::stop_token stop) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(target.c_str(), "wbe"), std::fclose);
  if (!file) return err("cannot create " + target.filename().string());
  Sink sink;
  sink.file = file.get();
  sink.cap = opts.max_download_bytes;
  auto status = perform(url, "Accept: application/octet-stream", opts, opts.download_timeout_s,
                        /*follow_redirects=*/true, sink, stop);
  if (!status) return err("download failed: " + status.error());
  if (*status < 200 || *status > 299) return err("download failed: HTTP status " + std::to_string(*status));
  if (std::fflush(file.get()) != 0) return err("cannot write the download");
  return Ok{};
}

}  // namespace tq
