#include "updater/update_http.h"

#include <cstdio>
#include <memory>

#include "api/url.h"

namespace tq {
namespace {

std::string describe(const HttpFailure& f, const std::string& url) {
  switch (f.kind) {
    case HttpFailure::Kind::kRefusedUrl: return "URL not allowed: " + (f.url.empty() ? url : f.url);
    case HttpFailure::Kind::kTooLarge: return "response is too large";
    case HttpFailure::Kind::kSinkFailed: return "cannot write the download";
    default: return f.text;
  }
}

}  // namespace

bool update_url_allowed(std::string_view url) { return check_url(url).verdict == UrlVerdict::kAllowed; }

Result<HttpAnswer, std::string> fetch_manifest(HttpClient& http, const std::string& url,
                                               const UpdateHttpOptions& opts, std::stop_token stop) {
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.headers = {{"Accept", "application/json"}};
  request.options.total_timeout = opts.manifest_timeout;
  request.options.max_body_bytes = opts.max_manifest_bytes;
  request.options.stop = std::move(stop);
  auto answer = http.perform(request);
  if (!answer) return err(describe(answer.error(), url));
  return HttpAnswer{answer->status, std::move(answer->body)};
}

Result<void, std::string> download_to_file(HttpClient& http, const std::string& url,
                                           const std::filesystem::path& target, const UpdateHttpOptions& opts,
                                           std::stop_token stop) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(target.c_str(), "wbe"), std::fclose);
  if (!file) return err("cannot create " + target.filename().string());
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.headers = {{"Accept", "application/octet-stream"}};
  request.options.total_timeout = opts.download_timeout;
  request.options.low_speed = opts.download_low_speed;
  request.options.max_body_bytes = opts.max_download_bytes;
  request.options.redirects = Redirects::kFollow;
  request.options.stop = std::move(stop);
  bool ok_status = false;
  // Only a 2xx body goes to the file; an error page is read (capped) and dropped.
  request.sink = [&](std::string_view chunk) {
    if (!ok_status) return true;
    return std::fwrite(chunk.data(), 1, chunk.size(), file.get()) == chunk.size();
  };
  auto answer = http.perform(request, [&](uint16_t status, const HeaderList&) {
    ok_status = status >= 200 && status <= 299;
  });
  if (!answer) return err("download failed: " + describe(answer.error(), url));
  if (answer->status < 200 || answer->status > 299)
    return err("download failed: HTTP status " + std::to_string(answer->status));
  if (std::fflush(file.get()) != 0) return err(std::string("cannot write the download"));
  return Ok{};
}

}  // namespace tq
