#include <gtest/gtest.h>

#include "api/decode.h"

namespace tq {
namespace {

using json = nlohmann::json;

json parse(const char* text) { return json::parse(text); }

TEST(Decode, ProjectDefaultsApplyToMissingKeysAndNullClientIsNone) {
  auto projects = decode<std::vector<Project>>(parse(R"([
    {"id": "p1", "name": "Website"},
    {"id": "p2", "name": "App", "client": null, "settings": {"screenshot_blur": true}},
    {"id": "p3", "name": "Ops", "client": "Acme", "pinned": true, "extra": [1, 2],
     "settings": {"screenshots_enabled": false, "idle_prompt_minutes": 4294967295,
                  "screenshot_delete_window_minutes": 0, "manual_time_allowed": true}}
  ])"));
  ASSERT_TRUE(projects) << projects.error();
  ASSERT_EQ(projects->size(), 3u);
  EXPECT_EQ((*projects)[0], (Project{"p1", "Website", std::nullopt, false, ProjectRules{true, false, 5, 5}}));
  EXPECT_EQ((*projects)[1], (Project{"p2", "App", std::nullopt, false, ProjectRules{true, true, 5, 5}}));
  EXPECT_EQ((*projects)[2], (Project{"p3", "Ops", "Acme", true, ProjectRules{false, false, 4294967295u, 0}}));
}

TEST(Decode, RefusesValuesThatDoNotFitTheRecord) {
  struct Case {
    const char* what;
    const char* text;
    const char* error_part;
  } cases[] = {
      {"negative u32", R"([{"id":"p","name":"n","settings":{"idle_prompt_minutes":-1}}])", "[0].settings.idle_prompt_minutes"},
      {"u32 overflow", R"([{"id":"p","name":"n","settings":{"idle_prompt_minutes":4294967296}}])", "4294967296"},
      {"fraction", R"([{"id":"p","name":"n","settings":{"idle_prompt_minutes":5.0}}])", "floating-point"},
      {"null where a default exists", R"([{"id":"p","name":"n","pinned":null}])", "[0].pinned"},
      {"null settings", R"([{"id":"p","name":"n","settings":null}])", "[0].settings"},
      {"missing required", R"([{"id":"p"}])", "missing field `[0].name`"},
      {"wrong type", R"([{"id":7,"name":"n"}])", "[0].id"},
      {"not an array", R"({"id":"p","name":"n"})", "expected an array"},
      {"element not an object", R"(["p"])", "expected an object at `[0]`"},
      {"client not a string", R"([{"id":"p","name":"n","client":1}])", "[0].client"},
  };
  for (const auto& c : cases) {
    auto r = decode<std::vector<Project>>(parse(c.text));
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.what << ": " << r.error();
  }
}

TEST(Decode, EntryDefaultsAndAbsentIsNotFalse) {
  auto e = decode<Entry>(parse(R"({"id":"e1","project_id":"p1","started_at":"2024-05-01T10:00:00Z",
                                   "status":"open"})"));
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->duration_seconds, 0);
  EXPECT_FALSE(e->this_device.has_value());
  EXPECT_FALSE(e->project_name.has_value());

  auto full = decode<Entry>(parse(R"({"id":"e1","project_id":"p1","started_at":"t","status":"closed",
      "duration_seconds":-5,"project_name":"Web","this_device":false,"stopped_reason":"project_archived"})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->duration_seconds, -5);
  EXPECT_EQ(full->this_device, std::optional<bool>(false));
  EXPECT_EQ(full->stopped_reason, "project_archived");

  // i64 range: the largest value fits, one more does not.
  EXPECT_TRUE(decode<Entry>(parse(R"({"id":"e","project_id":"p","started_at":"t","status":"open",
                                      "duration_seconds":9223372036854775807})")));
  EXPECT_FALSE(decode<Entry>(parse(R"({"id":"e","project_id":"p","started_at":"t","status":"open",
                                       "duration_seconds":9223372036854775808})")));
}

TEST(Decode, OpenEntryNullAndEmptyBothMeanNoEntry) {
  for (const char* text : {R"({"entry":null})", "{}"}) {
    auto o = decode<OpenEntry>(parse(text));
    ASSERT_TRUE(o) << text;
    EXPECT_FALSE(o->entry.has_value());
  }
  auto o = decode<OpenEntry>(parse(R"({"entry":{"id":"e1","project_id":"p","started_at":"t","status":"open"}})"));
  ASSERT_TRUE(o);
  ASSERT_TRUE(o->entry);
  EXPECT_EQ(o->entry->id, "e1");
  // A present but broken entry is an error, not "no entry".
  EXPECT_FALSE(decode<OpenEntry>(parse(R"({"entry":{"id":"e1"}})")));
  EXPECT_FALSE(decode<OpenEntry>(parse("null")));
}

TEST(Decode, TotalsAndSyncRequireTheirKeys) {
  EXPECT_FALSE(decode<Totals>(parse(R"({"today_seconds": 10})")));
  auto t = decode<Totals>(parse(R"({"today_seconds": 10, "week_seconds": 70, "month_seconds": 1})"));
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, (Totals{10, 70}));

  auto s = decode<SyncResponse>(parse(R"({"status":"open","sync":{"accepted":3,"rejected":0,"still_running":true}})"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->sync, (SyncInfo{3, 0, std::nullopt, true}));
  auto missing = decode<SyncResponse>(parse(R"({"status":"open","sync":{"accepted":3,"rejected":0}})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `sync.still_running`");
}

TEST(Decode, LastDuplicateKeyWins) {
  auto t = decode<Totals>(parse(R"({"today_seconds": 1, "week_seconds": 2, "today_seconds": 3})"));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->today_seconds, 3);
}

TEST(Decode, NestedRecordsOfSessionAndScreenshotAnswers) {
  auto login = decode<LoginResponse>(parse(R"({"access_token":"a","refresh_token":"r","user":{
      "id":"u","email":"e@x","name":"Ada","role":"admin","policy_version":"3","policy_accepted":true,
      "workspace":{"name":"Acme"}}})"));
  ASSERT_TRUE(login) << login.error();
  EXPECT_EQ(login->user.workspace.name, "Acme");
  auto bad_login = decode<LoginResponse>(parse(R"({"access_token":"a","refresh_token":"r","user":{
      "id":"u","email":"e@x","name":"Ada","role":"admin","policy_version":"3","policy_accepted":true}})"));
  ASSERT_FALSE(bad_login);
  EXPECT_EQ(bad_login.error(), "missing field `user.workspace`");

  auto reg = decode<RegisterResponse>(parse(R"({"device":{"id":"d1"},"access_token":"a","refresh_token":"r"})"));
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->device.id, "d1");

  auto shot = decode<Presigned>(parse(R"({"id":"s1","upload":{"url":"https://s3/x",
      "headers":{"Content-Type":"image/jpeg","x-amz-acl":"private"}}})"));
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(shot->upload.url, "https://s3/x");
  EXPECT_EQ(shot->upload.headers.size(), 2u);
  auto bad_header = decode<Presigned>(parse(R"({"id":"s1","upload":{"url":"u","headers":{"a":1}}})"));
  ASSERT_FALSE(bad_header);
  EXPECT_NE(bad_header.error().find("upload.headers.a"), std::string::npos) << bad_header.error();
  EXPECT_FALSE(decode<Presigned>(parse(R"({"id":"s1","upload":{"url":"u"}})")));

  EXPECT_FALSE(decode<Tokens>(parse(R"({"access_token":"a"})")));
  EXPECT_FALSE(decode<Policy>(parse(R"({"version":3,"text":"t"})")));
}

TEST(Decode, PlainJsonPassesEverythingThrough) {
  for (const char* text : {"null", "[]", R"({"a":1})", "\"x\""}) {
    auto v = decode<json>(parse(text));
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, parse(text));
  }
}

TEST(Decode, AnswerThatDoesNotFitBecomesUnexpectedResponse) {
  auto r = decode_answer<Totals>(ApiResult<json>(json(nullptr)));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_network());
  EXPECT_EQ(r.error().detail, "unexpected response: invalid type: null, expected an object");
  EXPECT_EQ(r.error().display_text(), "Can't reach the server");

  auto passed = decode_answer<Totals>(ApiResult<json>(err(ApiError::session_ended())));
  ASSERT_FALSE(passed);
  EXPECT_TRUE(passed.error().is_session_ended());
}

TEST(Records, RequestBodiesHaveTheirKeys) {
  EXPECT_EQ(to_json(SignIn{"a@x", "pw", std::nullopt}).dump(), R"({"email":"a@x","password":"pw"})");
  EXPECT_EQ(to_json(SignIn{"a@x", "pw", "d1"}).dump(), R"({"email":"a@x","password":"pw","device_id":"d1"})");
  EXPECT_EQ(to_json(StopAt::kLastHeartbeat).dump(), R"({"at":"last_heartbeat"})");
  EXPECT_EQ(to_json(StopAt::kNow).dump(), R"({"at":"now"})");
  EXPECT_EQ(to_json(IdleAdjustment{"a", "b"}).dump(), R"({"from_at":"a","to_at":"b","reason":"idle_discard"})");
  SyncRequest sync{"now", {Heartbeat{"e1", "t", 1, 2, 3, 4, std::nullopt}}, true, std::nullopt};
  EXPECT_EQ(to_json(sync).dump(),
            R"({"client_now":"now","heartbeats":[{"entry_id":"e1","client_time":"t","keyboard_count":1,)"
            R"("mouse_count":2,"active_seconds":3,"idle_seconds":4,"top_app":null}],"still_running":true})");
  sync.stopped_at = "s";
  EXPECT_EQ(to_json(sync)["stopped_at"], "s");
  // What the agent writes, it reads back.
  Entry e{"e1", "p1", "t", "open", 7, "Web", true, std::nullopt};
  EXPECT_EQ(*decode<Entry>(json::parse(to_json(e).dump())), e);
  Presigned p{"s", Upload{"https://x", {{"a", "1"}}}};
  EXPECT_EQ(*decode<Presigned>(json::parse(to_json(p).dump())), p);
}

}  // namespace
}  // namespace tq
