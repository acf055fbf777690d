#include <gtest/gtest.h>

#include "support/script_server.h"
#include "support/tracker_fixture.h"

namespace tq {
namespace {

using test::Reply;

class TotalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fx_.make(server_.url());
    fx_.tracker->api().save_session("tok", "r0");
    fx_.ensure_session();
    fx_.clear_emitted();
  }
  Tracker& tracker() { return *fx_.tracker; }

  test::ScriptServer server_;
  test::TrackerFixture fx_;
};

TEST_F(TotalsTest, SuccessSetsBothTotalsAndTheirTimeAndEmitsOnce) {
  server_.on("GET", "/v1/entries/totals?tz=Europe/Berlin", Reply::json(200, {{"today_seconds", 3600}, {"week_seconds", 18000}}));
  fx_.clock.advance(Seconds(42));
  ASSERT_TRUE(tracker().refresh_totals());
  const auto emitted = fx_.emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].today_seconds, 3600);
  EXPECT_EQ(emitted[0].week_seconds, 18000);
  EXPECT_EQ(emitted[0].totals_at_ms, test::kT0 + 42'000);
  EXPECT_EQ(tracker().snapshot(), emitted[0]);
}

TEST_F(TotalsTest, FailuresLeaveTheStateAlone) {
  // One success, then the server is down, then its answer does not fit.
  server_.on("GET", "/v1/entries/totals", Reply::json(200, {{"today_seconds", 1}, {"week_seconds", 2}}));
  server_.on("GET", "/v1/entries/totals", Reply::empty(503));
  server_.on("GET", "/v1/entries/totals", Reply::json(200, {{"today_seconds", 5}}));
  ASSERT_TRUE(tracker().refresh_totals());
  tracker().store().connection_changed(false);
  const Snapshot before = tracker().snapshot();
  fx_.clear_emitted();
  fx_.clock.advance(Seconds(600));

  for (int i = 0; i < 2; ++i) {
    auto r = tracker().refresh_totals();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_network());
    const Snapshot after = tracker().snapshot();
    EXPECT_EQ(after.today_seconds, before.today_seconds);  // the old totals, no notice
    EXPECT_EQ(after.week_seconds, before.week_seconds);
    EXPECT_EQ(after.totals_at_ms, before.totals_at_ms);
    EXPECT_EQ(after.notice, before.notice);
  }
  // No connection leaves it offline; an answer that does not fit is still an answer.
  EXPECT_TRUE(tracker().snapshot().online);
}

TEST_F(TotalsTest, UnusableZoneNamesFallBackToUtc) {
  struct Case {
    std::optional<std::string> zone;
    std::string sent;
  } cases[] = {
      {std::nullopt, "UTC"},
      {std::string(), "UTC"},
      {std::string(65, 'A'), "UTC"},
      {std::string(64, 'A'), std::string(64, 'A')},
      {std::string("America/Argentina/Buenos_Aires"), "America/Argentina/Buenos_Aires"},
      {std::string("Etc/GMT+5"), "Etc/GMT%2B5"},
  };
  server_.on("GET", "/v1/entries/totals", Reply::json(200, {{"today_seconds", 0}, {"week_seconds", 0}}));
  for (const auto& c : cases) {
    fx_.system_info.time_zone = c.zone;
    server_.clear_received();
    ASSERT_TRUE(tracker().refresh_totals());
    ASSERT_EQ(server_.received().size(), 1u);
    EXPECT_EQ(server_.received()[0].target, "/v1/entries/totals?tz=" + c.sent);
  }
}

}  // namespace
}  // namespace tq
