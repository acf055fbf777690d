// The development server over real HTTP on loopback, driven on virtual time.

#include <gtest/gtest.h>
#include <httplib.h>

#include <optional>
#include <string>

#include "dev_service.h"
#include "http_server.h"
#include "util/rfc3339.h"
#include "util/uuid.h"
#include "util/virtual_clock.h"

namespace tq::dev {
namespace {

using nlohmann::json;

constexpr int64_t kStart = 1'714'557'600'000;  // 2024-05-01T10:00:00Z, a Wednesday
constexpr int64_t kMinute = 60'000;

struct Answer {
  int status = 0;  // 0: no HTTP answer at all
  json body;
  std::string date;
};

struct Tokens {
  std::string access, refresh;
};

class DevServerTest : public ::testing::Test {
 protected:
  DevServerTest() : clock_(kStart), service_(clock_, config()), http_(service_) {
    auto port = http_.start(0);
    EXPECT_TRUE(port.ok());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", http_.port());
  }

  static DevConfig config() {
    DevConfig c;
    c.access_ttl = std::chrono::hours(4);
    return c;
  }

  Answer call(const std::string& method, const std::string& path,
              const std::optional<json>& body = std::nullopt, const std::string& token = "",
              const std::string& idem = "") {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    if (!idem.empty()) headers.emplace("Idempotency-Key", idem);
    const std::string text = body ? body->dump() : "";
    httplib::Result r = method == "GET"      ? client_->Get(path, headers)
                        : method == "DELETE" ? client_->Delete(path, headers, text, "application/json")
                        : method == "PUT"    ? client_->Put(path, headers, text, "application/json")
                        : method == "PATCH"  ? client_->Patch(path, headers, text, "application/json")
                                             : client_->Post(path, headers, text, "application/json");
    Answer a;
    if (!r) return a;
    a.status = r->status;
    a.body = r->body.empty() ? json() : json::parse(r->body, nullptr, false);
    a.date = r->get_header_value("Date");
    return a;
  }

  Tokens sign_in(const std::string& email, const std::string& password,
                  std::optional<std::string> device_id = std::nullopt) {
    json body{{"email", email}, {"password", password}};
    if (device_id) body["device_id"] = *device_id;
    Answer a = call("POST", "/v1/auth/login", body);
    EXPECT_EQ(a.status, 200) << a.body.dump();
    return {a.body.value("access_token", ""), a.body.value("refresh_token", "")};
  }

  // Signs in, accepts the policy and registers a device, as the agent does on first use.
  Tokens ready(const std::string& email, const std::string& password, std::string* device = nullptr) {
    Tokens s = sign_in(email, password);
    EXPECT_EQ(call("POST", "/v1/policy/accept", json{{"policy_version", "2024-05-01"}}, s.access).status, 200);
    Answer reg = call("POST", "/v1/devices/register",
                      json{{"name", "test box"}, {"os", "linux"}, {"agent_version", "0.1.0"}}, s.access);
    EXPECT_EQ(reg.status, 201) << reg.body.dump();
    if (device) *device = reg.body["device"]["id"];
    return {reg.body["access_token"], reg.body["refresh_token"]};
  }

  Tokens renew(const Tokens& s) {
    Answer a = call("POST", "/v1/auth/refresh", json{{"refresh_token", s.refresh}});
    EXPECT_EQ(a.status, 200) << a.body.dump();
    return {a.body.value("access_token", ""), a.body.value("refresh_token", "")};
  }

  Tokens member() { return ready(kMemberEmail, "demo-member"); }
  Tokens admin() { return ready(kAdminEmail, "demo-admin"); }

  std::string project(const Tokens& s, const std::string& name) {
    for (const json& p : call("GET", "/v1/projects/mine", std::nullopt, s.access).body) {
      if (p["name"] == name) return p["id"];
    }
    ADD_FAILURE() << "no project " << name;
    return "";
  }

  Answer start(const Tokens& s, const std::string& project_id, const std::string& idem = "") {
    return call("POST", "/v1/entries/start",
                json{{"project_id", project_id}, {"client_time", format_rfc3339_ms(clock_.now_ms())}},
                s.access, idem);
  }

  static json heartbeat_body(const std::string& entry, int64_t client_ms) {
    return json{{"entry_id", entry},        {"client_time", format_rfc3339_ms(client_ms)},
                {"keyboard_count", 12},     {"mouse_count", 30},
                {"active_seconds", 50},     {"idle_seconds", 10},
                {"top_app", "Code"}};
  }
  Answer heartbeat(const Tokens& s, const std::string& entry) {
    return call("POST", "/v1/entries/" + entry + "/heartbeat", heartbeat_body(entry, clock_.now_ms()),
                s.access, "hb-" + std::to_string(++heartbeats_sent_));
  }

  json entry_state(const std::string& id) {
    const json state = call("GET", "/_control/state").body;
    for (const json& e : state["entries"]) {
      if (e["id"] == id) return e;
    }
    return json();
  }

  VirtualClock clock_;
  DevService service_;
  HttpServer http_;
  std::unique_ptr<httplib::Client> client_;
  int heartbeats_sent_ = 0;
};

TEST_F(DevServerTest, SignInPolicyDeviceAndATimerFromStartToTotals) {
  Tokens s = sign_in(kMemberEmail, "demo-member");
  Answer me = call("GET", "/v1/me", std::nullopt, s.access);
  EXPECT_EQ(me.body["role"], "member");
  EXPECT_EQ(me.body["policy_accepted"], false);
  EXPECT_EQ(me.body["workspace"]["name"], "Dorvik Demo");
  EXPECT_EQ(call("GET", "/v1/policy", std::nullopt, s.access).body["version"], "2024-05-01");
  EXPECT_EQ(call("POST", "/v1/entries/start", json{{"project_id", "prj_000001"}, {"client_time", "2024-05-01T10:00:00+00:00"}},
                 s.access).body["error"], "policy_not_accepted");
  EXPECT_EQ(call("POST", "/v1/policy/accept", json{{"policy_version", "1999"}}, s.access).body["error"],
            "policy_outdated");

  s = member();
  json projects = call("GET", "/v1/projects/mine", std::nullopt, s.access).body;
  ASSERT_EQ(projects.size(), 4u);  // the archived project is not offered
  EXPECT_EQ(projects[0]["name"], "Website Redesign");
  EXPECT_EQ(projects[2]["settings"]["screenshot_blur"], true);
  EXPECT_EQ(projects[1]["settings"]["manual_time_requires_approval"], true);
  const std::string website = projects[0]["id"];
  EXPECT_EQ(call("PUT", "/v1/projects/" + website + "/pin", std::nullopt, s.access).status, 200);
  EXPECT_EQ(call("GET", "/v1/projects/mine", std::nullopt, s.access).body[0]["pinned"], true);

  Answer started = start(s, website, "k-start");
  ASSERT_EQ(started.status, 201) << started.body.dump();
  EXPECT_EQ(started.body["status"], "open");
  EXPECT_EQ(started.body["this_device"], true);
  EXPECT_EQ(started.body["started_at"], "2024-05-01T10:00:00+00:00");
  EXPECT_EQ(started.date, "Wed, 01 May 2024 10:00:00 GMT");
  const std::string id = started.body["id"];

  for (int i = 0; i < 30; ++i) {
    clock_.advance(Millis(kMinute));
    ASSERT_EQ(heartbeat(s, id).body["status"], "open");
  }
  Answer open = call("GET", "/v1/entries/open", std::nullopt, s.access);
  EXPECT_EQ(open.body["entry"]["id"], id);
  EXPECT_EQ(open.body["entry"]["duration_seconds"], 1800);

  Answer stopped = call("POST", "/v1/entries/" + id + "/stop", json{{"at", "now"}}, s.access, "k-stop");
  EXPECT_EQ(stopped.body["status"], "closed");
  EXPECT_EQ(call("GET", "/v1/entries/open", std::nullopt, s.access).body["entry"], nullptr);
  // Europe/Berlin: the day began at 22:00Z the evening before, the week on Monday.
  Answer totals = call("GET", "/v1/entries/totals?tz=Europe/Berlin", std::nullopt, s.access);
  EXPECT_EQ(totals.body["today_seconds"], 1800);
  EXPECT_EQ(totals.body["week_seconds"], 1800);
  EXPECT_EQ(call("GET", "/v1/entries/totals?tz=Not/AZone", std::nullopt, s.access).body["error"],
            "invalid_timezone");
  EXPECT_EQ(entry_state(id)["heartbeats"].size(), 30u);
  EXPECT_EQ(entry_state(id)["counted_minutes"], 30);
}

TEST_F(DevServerTest, AccessTokensExpireAndRefreshTokensRotateOnce) {
  Tokens s = sign_in(kMemberEmail, "demo-member");
  EXPECT_EQ(call("POST", "/v1/auth/login", json{{"email", kMemberEmail}, {"password", "nope"}}).body["error"],
            "invalid_credentials");

  clock_.advance(std::chrono::hours(4) + Seconds(1));
  Answer expired = call("GET", "/v1/me", std::nullopt, s.access);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.body["error"], "token_expired");

  Answer renewed = call("POST", "/v1/auth/refresh", json{{"refresh_token", s.refresh}});
  ASSERT_EQ(renewed.status, 200);
  EXPECT_NE(renewed.body["refresh_token"], s.refresh);
  EXPECT_EQ(call("GET", "/v1/me", std::nullopt, renewed.body["access_token"]).status, 200);
  // The used refresh token is spent; the new one works once.
  EXPECT_EQ(call("POST", "/v1/auth/refresh", json{{"refresh_token", s.refresh}}).status, 401);
  const std::string next = renewed.body["refresh_token"];
  EXPECT_EQ(call("POST", "/v1/auth/logout", json{{"refresh_token", next}}).status, 200);
  EXPECT_EQ(call("POST", "/v1/auth/refresh", json{{"refresh_token", next}}).status, 401);
  EXPECT_EQ(call("GET", "/v1/me", std::nullopt, renewed.body["access_token"]).status, 401);
}

TEST_F(DevServerTest, RevokedDeviceEndsItsSessionsAndRefusesSignIn) {
  std::string device;
  Tokens s = ready(kMemberEmail, "demo-member", &device);
  EXPECT_EQ(call("POST", "/_control/devices/" + device + "/revoke").status, 200);
  EXPECT_EQ(call("GET", "/v1/me", std::nullopt, s.access).status, 401);
  EXPECT_EQ(call("POST", "/v1/auth/refresh", json{{"refresh_token", s.refresh}}).status, 401);
  Answer again = call("POST", "/v1/auth/login",
                      json{{"email", kMemberEmail}, {"password", "demo-member"}, {"device_id", device}});
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(again.body["error"], "device_revoked");
  sign_in(kMemberEmail, "demo-member");  // without the device id it works
}

TEST_F(DevServerTest, IdempotencyKeysReplayTheStoredAnswerAndTimerRunningGuardsTheOpenEntry) {
  Tokens s = member();
  const std::string website = project(s, "Website Redesign");
  Answer first = start(s, website, "key-1");
  clock_.advance(Seconds(5));
  const json same_body{{"project_id", website}, {"client_time", "2024-05-01T10:00:00+00:00"}};
  Answer replay = call("POST", "/v1/entries/start", same_body, s.access, "key-1");
  EXPECT_EQ(replay.status, 201);
  EXPECT_EQ(replay.body, first.body);

  Answer other = start(s, website, "key-2");
  EXPECT_EQ(other.status, 409);
  EXPECT_EQ(other.body["error"], "timer_running");
  EXPECT_EQ(other.body["message"], "A timer is already running.");

  json changed = same_body;
  changed["project_id"] = project(s, "Mobile App");
  EXPECT_EQ(call("POST", "/v1/entries/start", changed, s.access, "key-1").body["error"],
            "idempotency_key_reused");
  // A 5xx answer is not stored: the retry with the same key does the work.
  const std::string id = first.body["id"];
  ASSERT_EQ(call("POST", "/_control/fail", json{{"count", 1}}).status, 200);
  EXPECT_EQ(call("POST", "/v1/entries/" + id + "/stop", json{{"at", "now"}}, s.access, "key-3").status, 503);
  EXPECT_EQ(call("POST", "/v1/entries/" + id + "/stop", json{{"at", "now"}}, s.access, "key-3").body["status"],
            "closed");
}

TEST_F(DevServerTest, SilenceClosesTheEntryAtItsLastHeartbeat) {
  std::string device;
  Tokens s = ready(kMemberEmail, "demo-member", &device);
  const std::string id = start(s, project(s, "Website Redesign")).body["id"];
  clock_.advance(Millis(kMinute));
  ASSERT_EQ(heartbeat(s, id).status, 200);

  clock_.advance(std::chrono::minutes(10));  // exactly the silence limit: still open
  EXPECT_EQ(call("GET", "/v1/entries/open", std::nullopt, s.access).body["entry"]["id"], id);
  clock_.suspend(std::chrono::minutes(20));
  Answer late = heartbeat(s, id);
  EXPECT_EQ(late.status, 409);
  EXPECT_EQ(late.body["error"], "entry_closed");
  EXPECT_EQ(call("GET", "/v1/entries/open", std::nullopt, s.access).body["entry"], nullptr);
  json e = entry_state(id);
  EXPECT_EQ(e["ended_at"], "2024-05-01T10:01:00+00:00");
  EXPECT_EQ(e["stopped_reason"], "no_heartbeat");
  EXPECT_EQ(e["counted_minutes"], 1);

  // Another device of the same user sees the entry as not its own.
  Tokens other = sign_in(kMemberEmail, "demo-member");
  const std::string second = start(other, project(other, "Website Redesign")).body["id"];
  EXPECT_EQ(call("GET", "/v1/entries/open", std::nullopt, s.access).body["entry"]["this_device"], false);
  EXPECT_EQ(call("POST", "/v1/entries/" + second + "/stop", json{{"at", "last_heartbeat"}}, s.access).body["status"],
            "closed");
}

struct SyncCase {
  const char* name;
  std::vector<int> minutes;  // client times of the heartbeats, minutes after the last live one
  int offline_minutes;       // how long the server heard nothing
  bool stop;                 // stopped offline at the last heartbeat
  int future_extra = 0;      // one more heartbeat this many minutes after client_now
  uint32_t accepted, rejected;
  const char* reason;        // nullptr: none
  bool still_running;
};

std::vector<int> range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}
std::vector<int> concat(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(DevServerTest, SyncVerdictsOnOfflineTime) {
  const SyncCase cases[] = {
      {"clean", range(1, 30), 30, false, 0, 30, 0, nullptr, true},
      {"gap", concat(range(1, 10), range(41, 50)), 50, false, 0, 20, 30, "gap", true},
      {"future", range(1, 10), 10, false, 5, 10, 1, "future", true},
      {"not_monotonic", concat(range(1, 5), {5, 4, 6, 7, 8, 9, 10}), 10, false, 0, 10, 2, "not_monotonic", true},
      {"too_long_offline", range(1, 150), 150, false, 0, 120, 30, "too_long_offline", false},
      {"stopped_offline", range(1, 20), 25, true, 0, 20, 0, nullptr, false},
  };
  const int64_t skew = -3'600'000;  // the client's clock runs an hour behind
  Tokens s = member();
  const std::string website = project(s, "Website Redesign");
  for (const SyncCase& c : cases) {
    SCOPED_TRACE(c.name);
    s = renew(s);
    const std::string id = start(s, website).body["id"];
    clock_.advance(Millis(kMinute));
    ASSERT_EQ(heartbeat(s, id).status, 200);
    const int64_t last_seen = clock_.now_ms();
    clock_.suspend(std::chrono::minutes(c.offline_minutes));
    clock_.advance(Seconds(10));

    json beats = json::array();
    for (int m : c.minutes) beats.push_back(heartbeat_body(id, last_seen + m * kMinute + skew));
    const int64_t client_now = clock_.now_ms() + skew;
    if (c.future_extra) beats.push_back(heartbeat_body(id, client_now + c.future_extra * kMinute));
    json body{{"client_now", format_rfc3339_ms(client_now)}, {"heartbeats", beats},
              {"still_running", !c.stop}};
    if (c.stop) body["stopped_at"] = format_rfc3339_ms(last_seen + c.minutes.back() * kMinute + skew);
    const std::string key = "sync-" + id + "-" + std::to_string(beats.size());

    Answer a = call("POST", "/v1/entries/" + id + "/sync", body, s.access, key);
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["sync"]["accepted"], c.accepted);
    EXPECT_EQ(a.body["sync"]["rejected"], c.rejected);
    if (c.reason) {
      EXPECT_EQ(a.body["sync"]["reason"], c.reason);
    } else {
      EXPECT_FALSE(a.body["sync"].contains("reason"));
    }
    EXPECT_EQ(a.body["sync"]["still_running"], c.still_running);
    EXPECT_EQ(a.body["status"], c.still_running ? "open" : "closed");

    // The same buffer sent again (a new client_now) gets the stored verdict.
    clock_.advance(Seconds(20));
    body["client_now"] = format_rfc3339_ms(clock_.now_ms() + skew);
    EXPECT_EQ(call("POST", "/v1/entries/" + id + "/sync", body, s.access, key).body, a.body);

    json e = entry_state(id);
    EXPECT_EQ(e["counted_minutes"], 1 + c.accepted) << e.dump();
    if (c.stop) {
      EXPECT_EQ(e["ended_at"], format_rfc3339_ms(last_seen + c.minutes.back() * kMinute));
    }
    if (c.still_running) {
      call("POST", "/v1/entries/" + id + "/stop", json{{"at", "last_heartbeat"}}, s.access);
    }
  }
  EXPECT_TRUE(call("GET", "/_control/state").body["overlaps"].empty());
}

// Offline time never runs into the user's next entry, and only a later one: two switches
// within one millisecond leave a zero-length entry at the same instant as the running
// one, which must not refuse the running entry's minutes.
TEST_F(DevServerTest, SyncRefusesOnlyTimeAfterALaterEntrysStart) {
  Tokens s = member();
  const std::string website = project(s, "Website Redesign");
  auto stop = [&](const std::string& id) {
    ASSERT_EQ(call("POST", "/v1/entries/" + id + "/stop", json{{"at", "now"}}, s.access).status, 200);
  };
  auto sync = [&](const std::string& id, int minutes) {
    json beats = json::array();
    for (int m = 1; m <= minutes; ++m) beats.push_back(heartbeat_body(id, clock_.now_ms() - (minutes - m) * kMinute));
    json body{{"client_now", format_rfc3339_ms(clock_.now_ms())}, {"heartbeats", beats}, {"still_running", true}};
    return call("POST", "/v1/entries/" + id + "/sync", body, s.access, "sync-" + id + "-" + new_uuid_v4()).body;
  };
  const std::string a = start(s, website).body["id"];
  stop(a);
  const std::string b = start(s, website).body["id"];
  stop(b);
  const std::string c = start(s, website).body["id"];  // the same millisecond as b
  clock_.advance(Millis(3 * kMinute));
  const json running = sync(c, 3);
  EXPECT_EQ(running["sync"]["accepted"], 3) << running.dump();
  EXPECT_EQ(running["sync"]["rejected"], 0);
  EXPECT_EQ(running["status"], "open");
}

TEST_F(DevServerTest, ArchivingOrRemovalClosesTheOpenEntryWithItsReason) {
  Tokens s = member();
  Tokens boss = admin();
  const std::string website = project(s, "Website Redesign");
  const std::string id = start(s, website).body["id"];
  clock_.advance(Millis(kMinute));

  Answer archived = call("POST", "/v1/projects/" + website + "/archive", std::nullopt, boss.access);
  ASSERT_EQ(archived.status, 200);
  EXPECT_EQ(archived.body["archived"], true);
  Answer hb = heartbeat(s, id);
  EXPECT_EQ(hb.status, 200);
  EXPECT_EQ(hb.body["status"], "closed");
  EXPECT_EQ(hb.body["stopped_reason"], "project_archived");
  EXPECT_EQ(start(s, website).body["error"], "project_archived");
  EXPECT_EQ(call("GET", "/v1/projects/mine", std::nullopt, s.access).body.size(), 3u);
  EXPECT_EQ(call("GET", "/v1/projects?archived=all", std::nullopt, boss.access).body.size(), 5u);
  EXPECT_EQ(call("GET", "/v1/projects?archived=all", std::nullopt, s.access).status, 403);

  const std::string support = project(s, "Customer Support");
  const std::string second = start(s, support).body["id"];
  EXPECT_EQ(call("DELETE", "/v1/projects/" + support + "/members/usr_member", std::nullopt, boss.access).status,
            200);
  Answer after = heartbeat(s, second);
  EXPECT_EQ(after.body["stopped_reason"], "removed_from_project") << after.body.dump();
}

TEST_F(DevServerTest, ScreenshotsPresignUploadConfirmDuplicateAndDelete) {
  Tokens s = member();
  const std::string id = start(s, project(s, "Website Redesign")).body["id"];
  clock_.advance(std::chrono::minutes(3));
  const std::string jpeg = "\xFF\xD8\xFF\xE0 not much of an image";
  const json presign{{"entry_id", id}, {"interval_start", "2024-05-01T10:00:00Z"},
                     {"size_bytes", jpeg.size()}, {"blurred", false}};
  const std::string key = "shot-" + id + "-2024-05-01T10:00:00Z";
  Answer p = call("POST", "/v1/screenshots/presign", presign, s.access, key);
  ASSERT_EQ(p.status, 201) << p.body.dump();
  const std::string url = p.body["upload"]["url"];
  const std::string prefix = http_.base_url();
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  EXPECT_EQ(p.body["upload"]["headers"]["Content-Type"], "image/jpeg");
  // Before the upload, asking again hands out the same record.
  EXPECT_EQ(call("POST", "/v1/screenshots/presign", presign, s.access, key).body, p.body);

  const std::string shot = p.body["id"];
  EXPECT_EQ(call("POST", "/v1/screenshots/" + shot + "/confirm", std::nullopt, s.access).body["error"],
            "not_uploaded");
  auto put = client_->Put(url.substr(prefix.size()), jpeg, "image/jpeg");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200);
  EXPECT_EQ(call("POST", "/v1/screenshots/" + shot + "/confirm", std::nullopt, s.access).status, 200);
  // The control interface hands out the stored picture as it was uploaded.
  auto image = client_->Get("/_control/screenshots/" + shot + "/image");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->status, 200);
  EXPECT_EQ(image->get_header_value("Content-Type"), "image/jpeg");
  EXPECT_EQ(image->body, jpeg);
  EXPECT_EQ(call("GET", "/_control/screenshots/shot_none/image").status, 404);
  Answer dup = call("POST", "/v1/screenshots/presign", presign, s.access, key);
  EXPECT_EQ(dup.status, 409);
  EXPECT_EQ(dup.body["error"], "duplicate");

  EXPECT_EQ(call("POST", "/v1/screenshots/missing",
                 json{{"entry_id", id}, {"interval_start", "2024-05-01T10:10:00Z"}, {"reason", "offline"}},
                 s.access).status, 200);
  clock_.advance(std::chrono::minutes(5));  // the delete window is five minutes after the confirm
  EXPECT_EQ(call("DELETE", "/v1/screenshots/" + shot, std::nullopt, s.access).status, 200);
  json state = call("GET", "/_control/state").body;
  EXPECT_EQ(state["screenshots"][0]["deleted"], true);
  EXPECT_EQ(state["missing_screenshots"][0]["reason"], "offline");

  // A blurred project refuses sharp shots; a late delete is refused.
  const std::string support = project(s, "Customer Support");
  call("POST", "/v1/entries/" + id + "/stop", json{{"at", "now"}}, s.access);
  const std::string blurred_entry = start(s, support).body["id"];
  json sharp{{"entry_id", blurred_entry}, {"interval_start", "2024-05-01T10:00:00Z"},
             {"size_bytes", jpeg.size()}, {"blurred", false}};
  EXPECT_EQ(call("POST", "/v1/screenshots/presign", sharp, s.access).body["error"], "blur_required");
  sharp["blurred"] = true;
  const std::string second = call("POST", "/v1/screenshots/presign", sharp, s.access).body["id"];
  const std::string url2 = call("POST", "/v1/screenshots/presign", sharp, s.access).body["upload"]["url"];
  ASSERT_TRUE(client_->Put(url2.substr(prefix.size()), jpeg, "image/jpeg"));
  call("POST", "/v1/screenshots/" + second + "/confirm", std::nullopt, s.access);
  clock_.advance(std::chrono::minutes(6));
  EXPECT_EQ(call("DELETE", "/v1/screenshots/" + second, std::nullopt, s.access).body["error"],
            "delete_window_over");
}

TEST_F(DevServerTest, ManualTimeWithApprovalEditsAndDeletes) {
  Tokens s = member();
  Tokens boss = ready(kManagerEmail, "demo-manager");
  const std::string mobile = project(s, "Mobile App");
  json body{{"project_id", mobile}, {"started_at", "2024-05-01T08:00:00+00:00"}, {"note", "Planning"},
            {"duration_seconds", 3600}};
  Answer added = call("POST", "/v1/entries/manual", body, s.access, "m-1");
  ASSERT_EQ(added.status, 201) << added.body.dump();
  EXPECT_EQ(added.body["status"], "pending_approval");
  EXPECT_EQ(call("POST", "/v1/entries/manual", body, s.access, "m-1").body, added.body);
  EXPECT_EQ(call("POST", "/v1/entries/manual", body, s.access, "m-2").body["error"], "overlap");
  body["project_id"] = project(s, "Internal Tools");
  EXPECT_EQ(call("POST", "/v1/entries/manual", body, s.access).body["error"], "manual_time_not_allowed");
  EXPECT_EQ(call("GET", "/v1/entries/totals?tz=UTC", std::nullopt, s.access).body["today_seconds"], 0)
      << "pending time does not count";

  const std::string id = added.body["id"];
  EXPECT_EQ(call("POST", "/v1/entries/" + id + "/approve", std::nullopt, s.access).status, 403);
  EXPECT_EQ(call("POST", "/v1/entries/" + id + "/approve", std::nullopt, boss.access).body["status"], "approved");
  EXPECT_EQ(call("GET", "/v1/entries/totals?tz=UTC", std::nullopt, s.access).body["today_seconds"], 3600);
  EXPECT_EQ(call("DELETE", "/v1/entries/" + id, std::nullopt, s.access).body["error"], "not_deletable");
  Answer edited = call("PATCH", "/v1/entries/" + id,
                       json{{"started_at", "2024-05-01T08:30:00+00:00"}, {"ended_at", "2024-05-01T09:00:00+00:00"},
                            {"note", "Shorter"}},
                       s.access);
  EXPECT_EQ(edited.body["status"], "pending_approval") << "an edit sends approved time back";
  EXPECT_EQ(edited.body["net_seconds"], 1800);
  EXPECT_EQ(call("DELETE", "/v1/entries/" + id, std::nullopt, s.access).status, 200);

  // Tracked time can only be shortened.
  const std::string tracked = start(s, project(s, "Website Redesign")).body["id"];
  clock_.advance(std::chrono::minutes(1));
  heartbeat(s, tracked);
  clock_.advance(std::chrono::minutes(1));
  call("POST", "/v1/entries/" + tracked + "/stop", json{{"at", "now"}}, s.access);
  EXPECT_EQ(call("PATCH", "/v1/entries/" + tracked, json{{"started_at", "2024-05-01T09:00:00+00:00"}}, s.access)
                .body["error"], "only_shorten");
  json recent = call("GET", "/v1/entries/recent?days=7", std::nullopt, s.access).body;
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0]["source"], "tracked");
  EXPECT_EQ(recent[0]["ended_at"], "2024-05-01T10:02:00+00:00");
}

TEST_F(DevServerTest, ControlInterfaceGoesOfflineFailsShiftsTheClockAndPublishesUpdates) {
  Tokens s = member();
  ASSERT_EQ(call("POST", "/_control/offline", json{{"offline", true}}).status, 200);
  EXPECT_EQ(call("GET", "/v1/me", std::nullopt, s.access).status, 0) << "no answer at all";
  EXPECT_EQ(call("GET", "/_control/state").body["offline"], true);
  ASSERT_EQ(call("POST", "/_control/offline", json{{"offline", false}}).status, 200);

  ASSERT_EQ(call("POST", "/_control/fail", json{{"count", 2}, {"status", 502}}).status, 200);
  EXPECT_EQ(call("GET", "/v1/me", std::nullopt, s.access).status, 502);
  EXPECT_EQ(call("GET", "/v1/me", std::nullopt, s.access).status, 502);
  EXPECT_EQ(call("GET", "/v1/me", std::nullopt, s.access).status, 200);

  Answer shifted = call("POST", "/_control/clock", json{{"shift_ms", 180'000}});
  EXPECT_EQ(shifted.body["now"], "2024-05-01T10:03:00+00:00");
  EXPECT_EQ(call("GET", "/v1/me", std::nullopt, s.access).date, "Wed, 01 May 2024 10:03:00 GMT");
  EXPECT_EQ(call("POST", "/_control/clock", json{{"now_ms", kStart + 3'600'000}}).body["now"],
            "2024-05-01T11:00:00+00:00");

  const std::string path = "/v1/agent/update/linux/x86_64/0.1.0";
  EXPECT_EQ(call("GET", path).status, 204);
  ASSERT_EQ(call("POST", "/_control/release",
                 json{{"version", "0.2.0"}, {"url", "http://127.0.0.1/a.tar.gz"}, {"signature", "sig"},
                      {"notes", "Faster"}})
                .status, 200);
  Answer update = call("GET", path);
  EXPECT_EQ(update.status, 200);
  EXPECT_EQ(update.body["version"], "0.2.0");
  EXPECT_EQ(update.body["signature"], "sig");
  EXPECT_EQ(call("GET", "/v1/agent/update/linux/x86_64/0.2.0").status, 204);

  EXPECT_EQ(call("GET", "/v1/nothing/here", std::nullopt, s.access).body["error"], "not_found");
  EXPECT_EQ(call("POST", "/v1/entries/start", std::nullopt, s.access).status, 400);
}

}  // namespace
}  // namespace tq::dev

namespace tq::dev {
namespace {

// Fault rules take the matching requests in turn; lost and slow answers are applied all
// the same, and the applied record shows each request that ran once.
TEST_F(DevServerTest, FaultRulesFailLoseOrDelayTheMatchingRequestsAndTheRecordShowsWhatRan) {
  Tokens s = member();
  const std::string id = start(s, project(s, "Website Redesign"), "start-1").body["id"];
  const std::string beat = "/v1/entries/*/heartbeat";
  struct Case {
    json rule;
    int status;          // 0: no answer at all
    bool error_body;
    bool applied;        // the heartbeat was taken
  } cases[] = {
      {{{"kind", "status"}, {"path", beat}, {"status", 429}}, 429, true, false},
      {{{"kind", "status"}, {"path", beat}, {"status", 429}, {"error_body", false}}, 429, false, false},
      {{{"kind", "status"}, {"method", "POST"}, {"path", beat}, {"status", 502}}, 502, true, false},
      {{{"kind", "lost"}, {"path", beat}}, 0, false, true},
      {{{"kind", "slow"}, {"path", beat}, {"delay_ms", 400}}, 0, false, true},
      {{{"kind", "lost"}, {"method", "GET"}, {"path", beat}}, 200, true, true},  // another method: passes
  };
  size_t beats = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule.dump());
    ASSERT_EQ(call("POST", "/_control/faults", c.rule).status, 200);
    clock_.advance(Millis(kMinute));
    // The slow answer comes after this client's limit.
    httplib::Client impatient("127.0.0.1", http_.port());
    impatient.set_read_timeout(std::chrono::milliseconds(150));
    httplib::Headers h{{"Authorization", "Bearer " + s.access}, {"Idempotency-Key", "beat-" + c.rule.dump()}};
    auto r = impatient.Post("/v1/entries/" + id + "/heartbeat", h, heartbeat_body(id, clock_.now_ms()).dump(),
                            "application/json");
    EXPECT_EQ(r ? r->status : 0, c.status);
    if (r && c.status >= 400) {
      EXPECT_EQ(json::parse(r->body, nullptr, false).contains("error"), c.error_body);
    }
    beats += c.applied;
    EXPECT_EQ(entry_state(id)["heartbeats"].size(), beats);
    call("DELETE", "/_control/faults");
  }

  // A stop of a closed entry runs without effect; a key reused for another body is
  // refused and counted.
  EXPECT_EQ(call("POST", "/v1/entries/" + id + "/stop", json{{"at", "now"}}, s.access, "stop-1").status, 200);
  EXPECT_EQ(call("POST", "/v1/entries/" + id + "/stop", json{{"at", "now"}}, s.access, "stop-2").status, 200);
  EXPECT_EQ(call("POST", "/v1/entries/" + id + "/stop", json{{"at", "last_heartbeat"}}, s.access, "stop-1").status,
            422);
  const json applied = call("GET", "/_control/applied").body;
  EXPECT_EQ(applied["idempotency_conflicts"], 1);
  std::vector<std::pair<std::string, bool>> stops;
  for (const json& a : applied["applied"])
    if (a["path"] == "/v1/entries/" + id + "/stop") stops.emplace_back(a["idempotency_key"], a["effect"]);
  EXPECT_EQ(stops, (std::vector<std::pair<std::string, bool>>{{"stop-1", true}, {"stop-2", false}, {"stop-1", false}}));
}

}  // namespace
}  // namespace tq::dev
