// The request pipeline over real HTTP on loopback: headers, bodies, the classification of
// answers, the clock offset, transport faults and the storage upload.
#include <gtest/gtest.h>

#include "api/api_client.h"
#include "api/decode.h"
#include "backend/fake/memory_session_store.h"
#include "support/script_server.h"
#include "util/virtual_clock.h"

namespace tq {
namespace {

using json = nlohmann::json;
using test::Reply;

constexpr int64_t kT0 = 1'714'557'600'000;  // Wed, 01 May 2024 10:00:00 GMT

class ApiClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<ApiClient> make(ApiConfig config) {
    return std::make_unique<ApiClient>(std::move(config), clock_, store_);
  }
  ApiConfig config() const { return ApiConfig{server_.url()}; }

  test::ScriptServer server_;
  VirtualClock clock_{kT0};
  MemorySessionStore store_;
  std::unique_ptr<ApiClient> api_ = make(config());
};

TEST_F(ApiClientTest, SendCarriesTheFixedHeadersTokenKeyAndCompactBody) {
  server_.on("POST", "/v1/entries/start", Reply::json(200, {{"ok", true}}));
  server_.on("GET", "/v1/me", Reply::json(200, {{"id", "u"}}));

  auto posted = api_->send(Method::kPost, "/v1/entries/start", std::string("tok"), std::string("key-1"),
                           ojson{{"project_id", "p1"}, {"client_time", "t"}});
  ASSERT_TRUE(posted) << posted.error().detail;
  EXPECT_EQ(*posted, json({{"ok", true}}));
  auto got = api_->send(Method::kGet, "/v1/me", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(got);

  const auto sent = server_.received();
  ASSERT_EQ(sent.size(), 2u);
  const auto& post = sent[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.header("User-Agent"), "Tessaro-Dorvik/0.1.0 (linux)");
  EXPECT_EQ(post.header("Accept"), "*/*");
  EXPECT_EQ(post.header("Authorization"), "Bearer tok");
  EXPECT_EQ(post.header("Idempotency-Key"), "key-1");
  EXPECT_EQ(post.header("Content-Type"), "application/json");
  EXPECT_EQ(post.body, R"({"project_id":"p1","client_time":"t"})");
  EXPECT_FALSE(post.header("Expect"));

  const auto& get = sent[1];
  EXPECT_EQ(get.header("User-Agent"), "Tessaro-Dorvik/0.1.0 (linux)");
  EXPECT_FALSE(get.header("Authorization"));
  EXPECT_FALSE(get.header("Idempotency-Key"));
  EXPECT_FALSE(get.header("Content-Type"));
  EXPECT_EQ(get.body, "");
  // One client: the second request went over the first one's connection.
  EXPECT_EQ(get.remote_port, post.remote_port);
}

TEST_F(ApiClientTest, EveryMethodReachesTheServerAsItself) {
  for (const char* m : {"GET", "POST", "PUT", "PATCH", "DELETE"}) server_.on(m, "/v1/x", Reply::empty(204));
  for (Method m : {Method::kGet, Method::kPost, Method::kPut, Method::kPatch, Method::kDelete})
    EXPECT_TRUE(api_->send(m, "/v1/x", std::nullopt, std::nullopt, std::nullopt));
  std::vector<std::string> methods;
  for (const auto& r : server_.received()) methods.push_back(r.method);
  EXPECT_EQ(methods, (std::vector<std::string>{"GET", "POST", "PUT", "PATCH", "DELETE"}));
}

TEST_F(ApiClientTest, AnswersAreClassifiedByStatusAndBody) {
  struct Case {
    const char* what;
    Reply reply;
    std::optional<json> value;  // success with this value
    ApiError error;             // otherwise
  } cases[] = {
      {"200 with JSON", Reply::json(200, {{"a", 1}}), json({{"a", 1}}), {}},
      {"200 empty is null", Reply::empty(200), json(nullptr), {}},
      {"204", Reply::empty(204), json(nullptr), {}},
      {"200 not JSON is null", Reply::text(200, "<html>ok</html>", "text/html"), json(nullptr), {}},
      {"200 invalid UTF-8 is replaced", Reply::text(200, "{\"a\":\"x\xFFy\"}"), json({{"a", "x\xEF\xBF\xBDy"}}), {}},
      {"404 HTML", Reply::text(404, "<html>Not Found</html>", "text/html"), std::nullopt,
       ApiError::rejected("error", "Request failed", 404)},
      {"409 with code", Reply::json(409, {{"error", "timer_running"}, {"message", "A timer is running."}}),
       std::nullopt, ApiError::rejected("timer_running", "A timer is running.", 409)},
      {"message not a string", Reply::json(400, {{"error", "bad"}, {"message", 5}}), std::nullopt,
       ApiError::rejected("bad", "Request failed", 400)},
      {"error not a string", Reply::json(400, {{"error", {{"x", 1}}}, {"message", "m"}}), std::nullopt,
       ApiError::rejected("error", "m", 400)},
      {"empty message stays empty", Reply::json(403, {{"error", "forbidden"}, {"message", ""}}), std::nullopt,
       ApiError::rejected("forbidden", "", 403)},
      {"error body an array", Reply::json(422, json::array({"error"})), std::nullopt,
       ApiError::rejected("error", "Request failed", 422)},
      {"429 with error", Reply::json(429, {{"error", "rate_limited"}, {"message", "Slow down"}}), std::nullopt,
       ApiError::rejected("rate_limited", "Slow down", 429)},
      {"429 without error", Reply::json(429, {{"message", "Slow down"}}), std::nullopt,
       ApiError::network("server error 429")},
      {"503 whatever it says", Reply::json(503, {{"error", "maintenance"}, {"message", "m"}}), std::nullopt,
       ApiError::network("server error 503")},
      {"500 empty", Reply::empty(500), std::nullopt, ApiError::network("server error 500")},
      {"401 on send is just rejected", Reply::json(401, {{"error", "unauthorized"}}), std::nullopt,
       ApiError::rejected("unauthorized", "Request failed", 401)},
      {"redirects are not followed", Reply::empty(302).with_header("Location", "https://example.com/"),
       std::nullopt, ApiError::rejected("error", "Request failed", 302)},
  };
  int n = 0;
  for (auto& c : cases) {
    const std::string path = "/v1/case/" + std::to_string(n++);
    server_.on("GET", path, c.reply);
    auto r = api_->send(Method::kGet, path, std::nullopt, std::nullopt, std::nullopt);
    if (c.value) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().detail;
      EXPECT_EQ(*r, *c.value) << c.what;
      continue;
    }
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.error.kind) << c.what;
    EXPECT_EQ(r.error().detail, c.error.detail) << c.what;
    EXPECT_EQ(r.error().code, c.error.code) << c.what;
    EXPECT_EQ(r.error().message, c.error.message) << c.what;
    EXPECT_EQ(r.error().status, c.error.status) << c.what;
  }
}

TEST_F(ApiClientTest, EmptySuccessFitsPlainJsonButNoRecord) {
  api_->save_session("tok", "r");
  server_.on("GET", "/v1/entries/open", Reply::empty(200));
  auto plain = api_->request(Method::kGet, "/v1/entries/open");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->is_null());
  auto record = decode_answer<OpenEntry>(api_->request(Method::kGet, "/v1/entries/open"));
  ASSERT_FALSE(record);
  EXPECT_TRUE(record.error().is_network());
  EXPECT_EQ(record.error().detail.rfind("unexpected response: ", 0), 0u) << record.error().detail;
}

TEST_F(ApiClientTest, DateHeaderSetsTheOffsetFromTheMiddleOfTheExchange) {
  // Sent at 10:00:00.000 local, answered 200 ms later with "10:00:00": 500 - 100 = 400.
  server_.on("GET", "/v1/me", [&](const test::Received&) {
    clock_.shift_wall(Millis(200));
    return Reply::json(200, {{"id", "u"}}).with_date("Wed, 01 May 2024 10:00:00 GMT");
  });
  ASSERT_TRUE(api_->send(Method::kGet, "/v1/me", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(api_->server_offset_ms(), 400);

  // No Date, or one that does not parse: the offset stays.
  server_.on("GET", "/v1/a", Reply::empty(200));
  server_.on("GET", "/v1/b", Reply::empty(200).with_date("yesterday"));
  ASSERT_TRUE(api_->send(Method::kGet, "/v1/a", std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(api_->send(Method::kGet, "/v1/b", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(api_->server_offset_ms(), 400);

  // Every response counts, errors included: the server is now 1 min 2 s ahead.
  server_.on("GET", "/v1/c", Reply::json(503, {{"error", "down"}}).with_date("Wed, 01 May 2024 10:01:02 GMT"));
  EXPECT_FALSE(api_->send(Method::kGet, "/v1/c", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(api_->server_offset_ms(), 62'000 + 500 - 200);
}

TEST_F(ApiClientTest, TransportFaultsAreNetworkErrors) {
  ApiConfig short_limit = config();
  short_limit.total_timeout = Millis(300);
  auto api = make(short_limit);
  server_.on("GET", "/v1/late", Reply::json(200, {{"a", 1}}).with_delay(Millis(5'000)));
  server_.on("GET", "/v1/reset", [] {
    Reply r;
    r.reset = true;
    return r;
  }());
  server_.on("GET", "/v1/cut", [] {
    Reply r = Reply::json(200, {{"long", std::string(2000, 'x')}});
    r.truncate = true;
    return r;
  }());

  for (const char* path : {"/v1/late", "/v1/reset", "/v1/cut"}) {
    auto r = api->send(Method::kGet, path, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(r) << path;
    EXPECT_TRUE(r.error().is_network()) << path;
    EXPECT_FALSE(r.error().detail.empty()) << path;
    EXPECT_EQ(r.error().display_text(), "Can't reach the server");
  }
  EXPECT_NE(api->send(Method::kGet, "/v1/late", std::nullopt, std::nullopt, std::nullopt)
                .error()
                .detail.find("timed out"),
            std::string::npos);

  // Nobody listening.
  int closed_port = 0;
  {
    test::ScriptServer gone;
    closed_port = gone.port();
  }
  auto refused = make(ApiConfig{"http://127.0.0.1:" + std::to_string(closed_port)});
  auto r = refused->send(Method::kGet, "/v1/me", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_network());
}

TEST_F(ApiClientTest, RefusedUrlsAndHeaderValuesSendNothing) {
  for (const char* base : {"http://api.example.com", "ftp://127.0.0.1", "no url at all"}) {
    auto api = make(ApiConfig{base});
    auto r = api->send(Method::kGet, "/v1/me", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(r) << base;
    EXPECT_TRUE(r.error().is_network()) << base;
  }
  // A path that does not begin with "/" could move the request to another host.
  auto moved = api_->send(Method::kGet, "@evil.example/v1/me", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().is_network());
  // A token or key with a line break cannot add headers; the detail does not show it.
  auto injected = api_->send(Method::kGet, "/v1/me", std::string("tok\r\nX-Evil: 1"), std::nullopt, std::nullopt);
  ASSERT_FALSE(injected);
  EXPECT_TRUE(injected.error().is_network());
  EXPECT_EQ(injected.error().detail.find("X-Evil"), std::string::npos);
  EXPECT_FALSE(api_->send(Method::kGet, "/v1/me", std::nullopt, std::string("k\n"), std::nullopt));
  EXPECT_TRUE(server_.received().empty());
}

TEST_F(ApiClientTest, StorageUploadSendsTheServersHeadersAndRawBytes) {
  api_->save_session("tok", "r");
  const std::string bytes("\xFF\xD8\xFF\x00jpeg", 8);
  server_.on("PUT", "/bucket/shot.jpg", Reply::empty(200).with_date("Thu, 01 Jan 2099 00:00:00 GMT"));
  auto r = api_->put_to_storage(server_.url() + "/bucket/shot.jpg?sig=abc",
                                {{"Content-Type", "image/jpeg"}, {"x-amz-acl", "private"}}, bytes);
  ASSERT_TRUE(r) << r.error().detail;
  const auto sent = server_.received("PUT", "/bucket/shot.jpg");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/bucket/shot.jpg?sig=abc");
  EXPECT_EQ(sent[0].body, bytes);
  EXPECT_EQ(sent[0].header("Content-Type"), "image/jpeg");
  EXPECT_EQ(sent[0].header("x-amz-acl"), "private");
  EXPECT_EQ(sent[0].header("User-Agent"), "Tessaro-Dorvik/0.1.0 (linux)");
  EXPECT_FALSE(sent[0].header("Authorization"));
  EXPECT_FALSE(sent[0].header("Idempotency-Key"));
  // Storage keeps its own clock: the API server's offset is not taken from it.
  EXPECT_EQ(api_->server_offset_ms(), 0);

  // Without a Content-Type from the server, none is invented.
  server_.on("PUT", "/bucket/plain", Reply::empty(201));
  ASSERT_TRUE(api_->put_to_storage(server_.url() + "/bucket/plain", {}, bytes));
  EXPECT_FALSE(server_.received("PUT", "/bucket/plain")[0].header("Content-Type"));
}

TEST_F(ApiClientTest, StorageUploadFailures) {
  server_.on("PUT", "/s/503", Reply::empty(503));
  server_.on("PUT", "/s/403", Reply::text(403, "<Error>AccessDenied</Error>", "application/xml"));
  auto unavailable = api_->put_to_storage(server_.url() + "/s/503", {}, "x");
  ASSERT_FALSE(unavailable);
  EXPECT_TRUE(unavailable.error().is_network());
  EXPECT_EQ(unavailable.error().detail, "storage error 503");
  auto denied = api_->put_to_storage(server_.url() + "/s/403", {}, "x");
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().is_rejected("upload_rejected"));
  EXPECT_EQ(denied.error().message, "Upload was rejected");
  EXPECT_EQ(denied.error().status, 403);

  // Plain http to another machine is refused before anything is sent.
  auto insecure = api_->put_to_storage("http://storage.example.com/s", {}, "x");
  ASSERT_FALSE(insecure);
  EXPECT_TRUE(insecure.error().is_rejected("upload_rejected"));
  auto bad_header = api_->put_to_storage(server_.url() + "/s/503", {{"x-a", "1\r\nX-B: 2"}}, "x");
  ASSERT_FALSE(bad_header);
  EXPECT_TRUE(bad_header.error().is_network());
  EXPECT_EQ(server_.received().size(), 2u);
}

}  // namespace
}  // namespace tq
