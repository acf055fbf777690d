// Each endpoint call puts the right method, path, key and body on the wire and decodes
// its answer.
#include <gtest/gtest.h>

#include <functional>

#include "api/endpoints.h"
#include "backend/fake/memory_session_store.h"
#include "support/script_server.h"
#include "util/virtual_clock.h"

namespace tq {
namespace {

using json = nlohmann::json;
using test::Reply;

const Entry kEntry{"e1", "p1", "2024-05-01T10:00:00+00:00", "open", 60, "Website", true, std::nullopt};
const Me kMe{"u1", "ada@example.com", "Ada", "admin", "3", true, {"Acme"}};

class EndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override { api_.save_session("tok", "r0"); }

  test::ScriptServer server_;
  VirtualClock clock_{1'714'557'600'000};
  MemorySessionStore store_;
  ApiClient api_{ApiConfig{server_.url()}, clock_, store_};
};

TEST_F(EndpointsTest, EveryEndpointSendsItsRequestAndDecodesItsAnswer) {
  struct Case {
    const char* method;
    std::string target;
    ojson answer;
    std::function<bool(ApiClient&)> call;  // true when the call succeeded with the expected value
    std::optional<std::string> key;
    json body;  // null: no body
    bool authenticated = true;
  };
  const Heartbeat hb{"e1", "2024-05-01T10:01:00+00:00", 5, 7, 50, 10, "Code"};
  const SyncRequest sync{"2024-05-01T11:00:00+00:00", {hb, hb}, false, "2024-05-01T10:59:00+00:00"};
  const Presigned presigned{"s1", Upload{"https://storage.example.com/k", {{"Content-Type", "image/jpeg"}}}};
  std::vector<Case> cases = {
      {"POST", "/v1/auth/login", to_json(LoginResponse{"a", "r", kMe}),
       [](ApiClient& a) {
         auto r = endpoints::login(a, SignIn{"ada@example.com", "pw", "d1"});
         return r && r->user == kMe;
       },
       std::nullopt, {{"email", "ada@example.com"}, {"password", "pw"}, {"device_id", "d1"}}, false},
      {"POST", "/v1/auth/logout", {},
       [](ApiClient& a) { return endpoints::logout(a, "r9").ok(); }, std::nullopt, {{"refresh_token", "r9"}}, false},
      {"GET", "/v1/me", to_json(kMe), [](ApiClient& a) { return endpoints::me(a).value() == kMe; }, std::nullopt, nullptr},
      {"GET", "/v1/policy", to_json(Policy{"3", "Text"}),
       [](ApiClient& a) { return endpoints::policy(a).value() == Policy{"3", "Text"}; }, std::nullopt, nullptr},
      {"POST", "/v1/policy/accept", {},
       [](ApiClient& a) { return endpoints::accept_policy(a, "3").ok(); }, std::nullopt, {{"policy_version", "3"}}},
      {"POST", "/v1/devices/register", to_json(RegisterResponse{{"d1"}, "a", "r"}),
       [](ApiClient& a) {
         return endpoints::register_device(a, DeviceRegistration{"Ada's laptop", "linux", "0.1.0"})->device.id == "d1";
       },
       std::nullopt, {{"name", "Ada's laptop"}, {"os", "linux"}, {"agent_version", "0.1.0"}}},
      {"GET", "/v1/projects/mine", ojson::array({to_json(Project{"p1", "Web", std::nullopt, true, {}})}),
       [](ApiClient& a) { return endpoints::my_projects(a)->at(0).pinned; }, std::nullopt, nullptr},
      {"PUT", "/v1/projects/p1/pin", nullptr, [](ApiClient& a) { return endpoints::pin_project(a, "p1").ok(); },
       std::nullopt, nullptr},
      {"DELETE", "/v1/projects/p1/pin", nullptr,
       [](ApiClient& a) { return endpoints::unpin_project(a, "p1").ok(); }, std::nullopt, nullptr},
      {"POST", "/v1/entries/start", to_json(kEntry),
       [](ApiClient& a) { return endpoints::start_entry(a, StartRequest{"p1", "t0"}, "k-start").value() == kEntry; },
       "k-start", {{"project_id", "p1"}, {"client_time", "t0"}}},
      {"POST", "/v1/entries/e1/stop", to_json(kEntry),
       [](ApiClient& a) { return endpoints::stop_entry(a, "e1", StopAt::kNow, std::string("k-stop")).ok(); },
       "k-stop", {{"at", "now"}}},
      {"GET", "/v1/entries/open", to_json(OpenEntry{kEntry}),
       [](ApiClient& a) { return endpoints::open_entry(a)->entry == kEntry; }, std::nullopt, nullptr},
      {"POST", "/v1/entries/e1/heartbeat", to_json(kEntry),
       [&](ApiClient& a) { return endpoints::send_heartbeat(a, hb, "k-hb").ok(); }, "k-hb", json::parse(to_json(hb).dump())},
      {"POST", "/v1/entries/e1/sync", to_json(SyncResponse{"closed", SyncInfo{2, 1, "gap", false}}),
       [&](ApiClient& a) { return endpoints::sync_entry(a, "e1", sync, "sync-e1-k")->sync.reason == "gap"; }, "sync-e1-k",
       json::parse(to_json(sync).dump())},
      {"POST", "/v1/entries/e1/adjustments", {},
       [](ApiClient& a) { return endpoints::adjust_entry(a, "e1", IdleAdjustment{"f", "t"}).ok(); }, "idle-e1-f-t",
       {{"from_at", "f"}, {"to_at", "t"}, {"reason", "idle_discard"}}},
      {"GET", "/v1/entries/totals?tz=Europe/Berlin", to_json(Totals{3600, 7200}),
       [](ApiClient& a) { return endpoints::totals(a, "Europe/Berlin").value() == Totals{3600, 7200}; }, std::nullopt,
       nullptr},
      {"POST", "/v1/entries/manual", to_json(kEntry),
       [](ApiClient& a) {
         return endpoints::manual_entry(a, ojson{{"project_id", "p1"}, {"note", "n"}, {"duration_seconds", 60}}, "k-m")
             .ok();
       },
       "k-m", {{"project_id", "p1"}, {"note", "n"}, {"duration_seconds", 60}}},
      {"POST", "/v1/screenshots/presign", to_json(presigned),
       [&](ApiClient& a) {
         return endpoints::presign_screenshot(a, PresignRequest{"e1", "2024-05-01T10:00:00Z", 1234, true}).value() ==
                presigned;
       },
       "shot-e1-2024-05-01T10:00:00Z",
       {{"entry_id", "e1"}, {"interval_start", "2024-05-01T10:00:00Z"}, {"size_bytes", 1234}, {"blurred", true}}},
      {"POST", "/v1/screenshots/s1/confirm", nullptr,
       [](ApiClient& a) { return endpoints::confirm_screenshot(a, "s1").ok(); }, std::nullopt, nullptr},
      {"POST", "/v1/screenshots/missing", nullptr,
       [](ApiClient& a) {
         return endpoints::report_missing_screenshot(a, MissingScreenshot{"e1", "2024-05-01T10:00:00Z", "offline"}).ok();
       },
       std::nullopt, {{"entry_id", "e1"}, {"interval_start", "2024-05-01T10:00:00Z"}, {"reason", "offline"}}},
      {"DELETE", "/v1/screenshots/s1", nullptr, [](ApiClient& a) { return endpoints::delete_screenshot(a, "s1").ok(); },
       std::nullopt, nullptr},
  };
  for (auto& c : cases) {
    const std::string route = std::string(c.method) + " " + c.target;
    server_.clear_received();
    server_.on(c.method, c.target, c.answer.is_null() ? Reply::empty(204) : Reply::json(200, c.answer));
    EXPECT_TRUE(c.call(api_)) << route;
    const auto sent = server_.received();
    ASSERT_EQ(sent.size(), 1u) << route;
    EXPECT_EQ(sent[0].method, c.method) << route;
    EXPECT_EQ(sent[0].target, c.target) << route;
    EXPECT_EQ(sent[0].header("Idempotency-Key"), c.key) << route;
    EXPECT_EQ(sent[0].header("Authorization"), c.authenticated ? std::optional<std::string>("Bearer tok") : std::nullopt)
        << route;
    EXPECT_EQ(sent[0].json(), c.body) << route;
  }
}

TEST_F(EndpointsTest, StopFromTheOfflineSyncHasNoKey) {
  server_.on("POST", "/v1/entries/e1/stop", Reply::json(200, to_json(kEntry)));
  ASSERT_TRUE(endpoints::stop_entry(api_, "e1", StopAt::kLastHeartbeat, std::nullopt));
  EXPECT_FALSE(server_.received()[0].header("Idempotency-Key"));
  EXPECT_EQ(server_.received()[0].json(), json({{"at", "last_heartbeat"}}));
}

TEST_F(EndpointsTest, IdentifiersAndZoneNamesCannotReshapeThePath) {
  server_.on("PUT", "/v1/projects/..%2Fentries%3Fx%3D1/pin", Reply::empty(204));
  server_.on("DELETE", "/v1/screenshots/%2E%2E", Reply::empty(204));
  server_.on("GET", "/v1/entries/totals?tz=Etc/GMT%2B5", Reply::json(200, to_json(Totals{1, 2})));
  EXPECT_TRUE(endpoints::pin_project(api_, "../entries?x=1"));
  EXPECT_TRUE(endpoints::delete_screenshot(api_, ".."));
  EXPECT_TRUE(endpoints::totals(api_, "Etc/GMT+5"));
  EXPECT_EQ(server_.received().size(), 3u);
}

TEST_F(EndpointsTest, AnswerThatDoesNotFitIsACannotReachFailure) {
  server_.on("GET", "/v1/entries/totals", Reply::json(200, {{"today_seconds", 1}}));
  auto r = endpoints::totals(api_, "UTC");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_network());
  EXPECT_EQ(r.error().detail, "unexpected response: missing field `week_seconds`");
}

TEST_F(EndpointsTest, UploadGoesToTheAddressOfThePresignAnswer) {
  server_.on("PUT", "/bucket/k", Reply::empty(200));
  ASSERT_TRUE(endpoints::upload_screenshot(api_, Upload{server_.url() + "/bucket/k", {{"x-amz-acl", "private"}}}, "img"));
  const auto sent = server_.received("PUT", "/bucket/k");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "img");
  EXPECT_EQ(sent[0].header("x-amz-acl"), "private");
}

}  // namespace
}  // namespace tq
