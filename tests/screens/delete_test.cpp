#include <gtest/gtest.h>

#include "screens_fixture.h"
#include "support/op_text.h"

namespace tq {
namespace {

using test::kT0;
using test::Reply;

class DeleteTest : public ::testing::Test, public test::ScreensFixture {
 protected:
  void uploaded(const std::string& id) {
    record_shot(LastShot{id, kT0, "uploaded", kT0 + 300'000});
    clear_emitted();
  }
  std::optional<std::string> delete_last() {
    return test::text(delete_last_screenshot(tracker->api(), tracker->store(), tracker->totals()));
  }
};

TEST_F(DeleteTest, NothingToDeleteWithoutAnId) {
  EXPECT_EQ(delete_last(), "No screenshot to delete");
  record_shot(LastShot{std::nullopt, kT0, "failed", std::nullopt});
  EXPECT_EQ(delete_last(), "No screenshot to delete");
  EXPECT_TRUE(server.received().empty());
}

TEST_F(DeleteTest, DeletesOnTheServerMarksItAndRefreshesTheTotals) {
  uploaded("s-9");
  server.on("DELETE", "/v1/screenshots/s-9", Reply::json(200, {{"ok", true}}));
  server.on("GET", "/v1/entries/totals", Reply::json(200, {{"today_seconds", 3600}, {"week_seconds", 7200}}));
  EXPECT_EQ(delete_last(), std::nullopt);
  EXPECT_EQ(server.count("DELETE", "/v1/screenshots/s-9"), 1u);
  const Snapshot s = tracker->snapshot();
  EXPECT_EQ(s.last_shot, (LastShot{std::string("s-9"), kT0, "deleted", std::nullopt}));
  EXPECT_EQ(s.today_seconds, 3600);
  const auto snaps = emitted();
  ASSERT_FALSE(snaps.empty());
  EXPECT_EQ(snaps.front().last_shot->status, "deleted");
}

TEST_F(DeleteTest, FailuresLeaveTheLastShotAsItWas) {
  struct Case {
    const char* name;
    Reply reply;
    const char* text;
  };
  const Case cases[] = {
      {"refused", Reply::json(403, {{"error", "too_late"}, {"message", "This screenshot can no longer be deleted."}}),
       "This screenshot can no longer be deleted."},
      {"unreachable", Reply::json(502, {}), "Can't reach the server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScreensFixture f;
    f.record_shot(LastShot{std::string("s-1"), kT0, "uploaded", kT0 + 300'000});
    f.server.on("DELETE", "/v1/screenshots/s-1", c.reply);
    EXPECT_EQ(test::text(delete_last_screenshot(f.tracker->api(), f.tracker->store(), f.tracker->totals())), c.text);
    EXPECT_EQ(f.last_shot(), (LastShot{std::string("s-1"), kT0, "uploaded", kT0 + 300'000}));
    EXPECT_EQ(f.server.count("GET", "/v1/entries/totals"), 0u);
  }
}

TEST_F(DeleteTest, AnIdCannotReachAnotherPath) {
  uploaded("../entries/e1?x=1");
  server.on("DELETE", "/v1/screenshots/..%2Fentries%2Fe1%3Fx%3D1", Reply::json(200, {}));
  EXPECT_EQ(delete_last(), std::nullopt);
  const auto all = server.received();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().target, "/v1/screenshots/..%2Fentries%2Fe1%3Fx%3D1");
}

}  // namespace
}  // namespace tq
