// The updater's requests on the shared HTTP client: redirects under the URL policy,
// size caps, cancellation, and only a successful answer's body on disk.
#include <gtest/gtest.h>

#include <future>

#include "api/url.h"
#include "support/script_server.h"
#include "support/test_support.h"
#include "updater/update_http.h"

namespace tq {
namespace {

using test::Reply;

TEST(UpdateUrlPolicy, IsTheOneUrlPolicy) {
  for (const char* url : {"https://updates.example.com/a.tar.gz", "http://127.0.0.1:8787/a", "http://LOCALHOST/a",
                          "http://localhost./a", "http://[0:0::1]:8080/a", "http://[::ffff:127.0.0.1]/a",
                          "http://example.com/a", "http://127.0.0.1.example.com/a", "ftp://127.0.0.1/a", "not a url"})
    EXPECT_EQ(update_url_allowed(url), check_url(url).verdict == UrlVerdict::kAllowed) << url;
}

class UpdateHttp : public ::testing::Test {
 protected:
  std::string url(const std::string& path) const { return server_.url() + path; }

  test::ScriptServer server_;
  HttpClient http_{HttpClientConfig{agent_user_agent("0.1.0", "linux")}};
  test::TempDir dir_;
  const std::filesystem::path target_ = dir_ / "u.tar.gz";
};

TEST_F(UpdateHttp, DownloadsFollowRedirectsOnlyWithinThePolicy) {
  server_.on("GET", "/files/u.tar.gz", Reply::text(200, "archive bytes", "application/octet-stream"));
  server_.on("GET", "/r/local",
             Reply::text(302, "moved page", "text/html").with_header("Location", url("/files/u.tar.gz")));
  server_.on("GET", "/r/relative", Reply::empty(307).with_header("Location", "/r/local"));
  server_.on("GET", "/r/plain", Reply::empty(302).with_header("Location", "http://updates.example.com/u.tar.gz"));
  server_.on("GET", "/r/loop", Reply::empty(302).with_header("Location", "/r/loop"));
  server_.on("GET", "/missing", Reply::text(404, "<html>not here</html>", "text/html"));

  struct Case {
    const char* path;
    std::optional<std::string> error;  // none: the archive is in the file
  } cases[] = {
      {"/r/local", std::nullopt},
      {"/r/relative", std::nullopt},
      {"/r/plain", "download failed: URL not allowed: http://updates.example.com/u.tar.gz"},
      {"/r/loop", "download failed: too many redirects"},
      {"/missing", "download failed: HTTP status 404"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(target_);
    auto got = download_to_file(http_, url(c.path), target_, UpdateHttpOptions{});
    if (!c.error) {
      ASSERT_TRUE(got) << c.path << ": " << got.error();
      EXPECT_EQ(test::read_text(target_), "archive bytes") << c.path;  // no redirect page in it
      continue;
    }
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error(), *c.error) << c.path;
    EXPECT_EQ(test::read_text(target_), "") << c.path;
  }
  // The hop to plain http off the machine was never made; the manifest does not follow.
  EXPECT_EQ(server_.count("GET", "/r/loop"), 6u);
  auto manifest = fetch_manifest(http_, url("/r/local"), UpdateHttpOptions{});
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->status, 302);
}

TEST_F(UpdateHttp, SizeCapsHoldForManifestsAndDownloads) {
  server_.on("GET", "/manifest", Reply::json(200, {{"notes", std::string(2000, 'n')}}));
  server_.on("GET", "/files/big", Reply::text(200, std::string(5000, 'b'), "application/octet-stream"));
  UpdateHttpOptions small;
  small.max_manifest_bytes = 1000;
  small.max_download_bytes = 4000;
  auto manifest = fetch_manifest(http_, url("/manifest"), small);
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error(), "response is too large");
  auto download = download_to_file(http_, url("/files/big"), target_, small);
  ASSERT_FALSE(download);
  EXPECT_EQ(download.error(), "download failed: response is too large");
}

TEST_F(UpdateHttp, ADownloadEndsAtOnceWhenStopped) {
  test::Gate never;
  server_.on("GET", "/files/slow", never.hold(Reply::text(200, "late", "application/octet-stream")));
  std::stop_source stop;
  auto pending = std::async(std::launch::async, [&] {
    return download_to_file(http_, url("/files/slow"), target_, UpdateHttpOptions{}, stop.get_token());
  });
  ASSERT_TRUE(server_.wait_for_requests(1));
  stop.request_stop();
  auto got = pending.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "download failed: cancelled");
}

}  // namespace
}  // namespace tq
