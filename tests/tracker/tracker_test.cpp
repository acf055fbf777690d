#include "support/op_text.h"
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "support/tracker_fixture.h"

namespace tq {
namespace {

constexpr int64_t kStart = test::kT0;
using test::TempDir;

class TrackerTest : public ::testing::Test, public test::TrackerFixture {
 protected:
  std::unique_ptr<Tracker> make() {
    TrackerFixture::make();
    return std::move(tracker);
  }
  TempDir& dir_ = dir;
  VirtualClock& clock_ = clock;
  FakeScreenSource& screen_ = screen;
  FakeLoginItem& login_ = login_item;
};

TEST_F(TrackerTest, FreshTrackerStartsLoadingFromItsFilesAndEmitsNothing) {
  test::write_text(dir_ / "manual_queue.json",
                   R"([{"idem":"k1","body":{"project_id":"p"},"queued_at":"2024-05-01T10:00:00+00:00"},)"
                   R"({"idem":"k2","body":{},"queued_at":"2024-05-01T10:01:00+00:00"}])");
  test::write_text(dir_ / "offline_heartbeats.json",
                   R"({"entry_id":"e1","heartbeats":[{"entry_id":"e1","client_time":"t","keyboard_count":1,)"
                   R"("mouse_count":2,"active_seconds":3,"idle_seconds":4,"top_app":null}],"stopped_at":null})");
  test::write_text(dir_ / "settings.json", R"({"email": "ada@example.com"})");
  screen_.permission = false;
  clock_.advance(Seconds(5));
  auto t = make();
  const Snapshot s = t->snapshot();
  EXPECT_EQ(s.phase, Phase::kLoading);
  EXPECT_TRUE(s.online);
  EXPECT_EQ(s.queued_manual, 2u);
  EXPECT_EQ(s.settings.email, "ada@example.com");
  EXPECT_EQ(s.totals_at_ms, kStart + 5000);
  EXPECT_FALSE(s.screen_permission);
  EXPECT_EQ(s.app_url, "https://app.example.test");
  EXPECT_EQ(s.platform, "linux");
  ASSERT_TRUE(t->offline_buffer());
  EXPECT_EQ(t->offline_buffer()->heartbeats.size(), 1u);
  EXPECT_TRUE(emitted().empty());
}

TEST_F(TrackerTest, DamagedSideFilesCountAsEmpty) {
  test::write_text(dir_ / "manual_queue.json", "[{\"idem\":");
  test::write_text(dir_ / "offline_heartbeats.json", "{\"entry_id\":\"e1\",\"heartbeats\":[1]}");
  auto t = make();
  EXPECT_EQ(t->snapshot().queued_manual, 0u);
  EXPECT_FALSE(t->offline_buffer());
}

TEST_F(TrackerTest, SnapshotSerialisesAll21KeysInOrderWithNulls) {
  auto t = make();
  const ojson j = to_json(t->snapshot());
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "phase", "user", "policy", "running", "recovery", "projects", "today_seconds",
                      "week_seconds", "totals_at_ms", "server_offset_ms", "online", "notice", "update",
                      "app_url", "version", "platform", "settings", "queued_manual", "last_shot",
                      "screen_permission", "pending_idle"}));
  EXPECT_EQ(j["phase"], "loading");
  EXPECT_TRUE(j["user"].is_null());
  EXPECT_TRUE(j["pending_idle"].is_null());
  EXPECT_TRUE(j["projects"].is_array());
  std::vector<std::string> settings_keys;
  for (auto it = j["settings"].begin(); it != j["settings"].end(); ++it) settings_keys.push_back(it.key());
  EXPECT_EQ(settings_keys, (std::vector<std::string>{"device_id", "email", "autostart",
                                                     "autostart_initialized", "menu_bar_seconds",
                                                     "menu_bar_seconds_v2", "show_zero_when_stopped",
                                                     "resume_entry_after_restart"}));

  // Nested records keep their key order too.
  tracker = std::move(t);
  seed_session(RunningInfo{"e1", "p1", "Website", 1000}, {Project{"p1", "Website", std::nullopt, true, ProjectRules{}}});
  tracker->store().shot_recorded(tracker->store().generation(), LastShot{std::nullopt, 5, "offline", std::nullopt});
  t = std::move(tracker);
  const ojson k = to_json(t->snapshot());
  EXPECT_EQ(k["running"].dump(),
            R"({"entry_id":"e1","project_id":"p1","project_name":"Website","started_at_ms":1000})");
  EXPECT_EQ(k["projects"][0].dump(),
            R"({"id":"p1","name":"Website","client":null,"pinned":true,"settings":)"
            R"({"screenshots_enabled":true,"screenshot_blur":false,"idle_prompt_minutes":5,)"
            R"("screenshot_delete_window_minutes":5}})");
  EXPECT_EQ(k["last_shot"].dump(), R"({"id":null,"at_ms":5,"status":"offline","deletable_until_ms":null})");
}

TEST_F(TrackerTest, OnlineAndPermissionEmitOnlyOnChange) {
  auto t = make();
  t->store().connection_changed(true);
  t->store().screen_permission_changed(true);
  EXPECT_TRUE(emitted().empty());
  t->store().connection_changed(false);
  t->store().connection_changed(false);
  ASSERT_EQ(emitted().size(), 1u);
  EXPECT_FALSE(emitted()[0].online);
  t->store().screen_permission_changed(false);
  EXPECT_EQ(emitted().size(), 2u);
}

TEST_F(TrackerTest, NoticeIsReplacedAndDismissed) {
  auto t = make();
  t->set_notice("The timer was stopped.");
  t->set_notice("Something else.");
  t->dismiss_notice();
  const auto e = emitted();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[1].notice, "Something else.");
  EXPECT_FALSE(e[2].notice);
}

TEST_F(TrackerTest, SetPreferenceSavesThenEmits) {
  auto t = make();
  // The sink sees the new value only after the file holds it.
  std::optional<Settings> on_disk_at_emit;
  TrackerConfig config{dir_ / "settings.json", ApiConfig{"http://127.0.0.1:9"}, "", "0.1.0", "linux"};
  Tracker t2(config, services(),
             [&](const Snapshot&, Transition) { on_disk_at_emit = load_settings(dir_ / "settings.json"); });
  ASSERT_EQ(test::text(t2.set_preference("menu_bar_seconds", false)), std::nullopt);
  ASSERT_TRUE(on_disk_at_emit);
  EXPECT_FALSE(on_disk_at_emit->menu_bar_seconds);

  EXPECT_EQ(test::text(t->set_preference("show_zero_when_stopped", true)), std::nullopt);
  EXPECT_TRUE(t->settings().show_zero_when_stopped);
  EXPECT_TRUE(login_.calls.empty());
}

TEST_F(TrackerTest, SetPreferenceRefusesUnknownAndUnsettableKeys) {
  auto t = make();
  for (const char* key : {"resume_entry_after_restart", "device_id", "menu_bar_seconds_v2", "", "Autostart"})
    EXPECT_EQ(test::text(t->set_preference(key, true)), "Unknown setting") << key;
  EXPECT_TRUE(emitted().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "settings.json"));
}

TEST_F(TrackerTest, AutostartGoesThroughTheLoginItemFirst) {
  auto t = make();
  login_.failure = "could not remove the autostart entry";
  EXPECT_EQ(test::text(t->set_preference("autostart", false)), "could not remove the autostart entry");
  EXPECT_TRUE(t->settings().autostart);
  EXPECT_TRUE(emitted().empty());

  login_.failure.reset();
  EXPECT_EQ(test::text(t->set_preference("autostart", false)), std::nullopt);
  EXPECT_EQ(login_.calls, (std::vector<bool>{false, false}));
  EXPECT_FALSE(t->settings().autostart);
  EXPECT_FALSE(load_settings(dir_ / "settings.json").autostart);
  EXPECT_EQ(emitted().size(), 1u);
}

}  // namespace
}  // namespace tq
