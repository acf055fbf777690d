#include "support/op_text.h"
#include <gtest/gtest.h>

#include <atomic>

#include "support/script_server.h"
#include "support/tracker_fixture.h"
#include "util/rfc3339.h"

namespace tq {
namespace {

using test::kT0;
using test::Reply;

constexpr const char* kAdjust = "/v1/entries/e1/adjustments";
constexpr const char* kTotals = "/v1/entries/totals";

class ResolveIdleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fx_.make(server_.url());
    fx_.tracker->api().save_session("tok", "r0");
    server_.on("GET", kTotals, Reply::json(200, {{"today_seconds", 3000}, {"week_seconds", 9000}}));
    set_pending(span_);
    fx_.clear_emitted();
  }
  Tracker& tracker() { return *fx_.tracker; }
  void set_pending(const PendingIdle& p) {
    if (!tracker().running() || tracker().running()->entry_id != p.entry_id)
      fx_.seed_session(RunningInfo{p.entry_id, "p1", "Website", kT0 - 3'600'000});
    ASSERT_TRUE(tracker().store().idle_detected(p));
  }

  test::ScriptServer server_;
  test::TrackerFixture fx_;
  const PendingIdle span_{"e1", kT0 - 600'000, kT0 - 89'750};
};

TEST_F(ResolveIdleTest, KeepingSendsNothingAndClearsTheSpan) {
  EXPECT_EQ(test::text(tracker().resolve_idle(false)), std::nullopt);
  EXPECT_TRUE(server_.received().empty());
  ASSERT_EQ(fx_.emitted().size(), 1u);
  EXPECT_FALSE(fx_.emitted()[0].pending_idle);
  EXPECT_EQ(fx_.emitted()[0].today_seconds, 0);

  // Nothing pending: nothing to do, in either direction.
  EXPECT_EQ(test::text(tracker().resolve_idle(true)), std::nullopt);
  EXPECT_EQ(test::text(tracker().resolve_idle(false)), std::nullopt);
  EXPECT_TRUE(server_.received().empty());
  EXPECT_EQ(fx_.emitted().size(), 1u);
}

TEST_F(ResolveIdleTest, DiscardingSendsOneAdjustmentThenRefreshesTheTotals) {
  server_.on("POST", kAdjust, Reply::json(200, {{"ok", true}}));
  EXPECT_EQ(test::text(tracker().resolve_idle(true)), std::nullopt);

  const auto sent = server_.received();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, kAdjust);
  EXPECT_EQ(sent[0].json().dump(), nlohmann::json({{"from_at", "2024-05-01T09:50:00+00:00"},
                                                   {"to_at", "2024-05-01T09:58:30.250+00:00"},
                                                   {"reason", "idle_discard"}})
                                        .dump());
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(sent[1].path, kTotals);

  const Snapshot s = tracker().snapshot();
  EXPECT_FALSE(s.pending_idle);
  EXPECT_EQ(s.today_seconds, 3000);
  EXPECT_FALSE(fx_.emitted().back().pending_idle);
}

TEST_F(ResolveIdleTest, AFailedTotalsRefreshDoesNotFailTheDiscard) {
  server_.on("POST", kAdjust, Reply::json(200, {{"ok", true}}));
  server_.on("GET", kTotals, Reply::empty(503));
  EXPECT_EQ(test::text(tracker().resolve_idle(true)), std::nullopt);
  EXPECT_FALSE(tracker().snapshot().pending_idle);
}

// A refused discard leaves the span for another try. A discard that got no answer may
// have been applied: the user's choice stands (the span is resolved, so a later "keep"
// cannot contradict the server) and the same request, under the same key, goes again from
// the offline store until the server answers.
TEST_F(ResolveIdleTest, ARefusedDiscardKeepsTheSpanAndAnUnansweredOneIsSentAgain) {
  enum Mode { kRefuse, kDrop, kTake };
  std::atomic<int> mode = kRefuse;
  server_.on("POST", kAdjust, test::Handler([&](const test::Received&) {
               if (mode == kRefuse)
                 return Reply::json(422, {{"error", "bad_span"}, {"message", "That span is not on the entry."}});
               Reply r = Reply::json(200, {{"ok", true}});
               r.reset = (mode == kDrop);
               return r;
             }));
  EXPECT_EQ(test::text(tracker().resolve_idle(true)), "That span is not on the entry.");
  EXPECT_EQ(tracker().snapshot().pending_idle, span_);
  EXPECT_EQ(server_.count("GET", kTotals), 0u);  // no totals refresh after a failure

  mode = kDrop;
  EXPECT_EQ(test::text(tracker().resolve_idle(true)), std::nullopt);
  EXPECT_FALSE(tracker().snapshot().pending_idle);
  EXPECT_FALSE(tracker().snapshot().online);
  ASSERT_TRUE(tracker().offline().find("e1"));
  EXPECT_EQ(tracker().offline().find("e1")->discards.size(), 1u);
  EXPECT_EQ(tracker().sync_offline(), Tracker::SyncOutcome::kUnreachable);

  mode = kTake;
  EXPECT_EQ(tracker().sync_offline(), Tracker::SyncOutcome::kDone);
  EXPECT_FALSE(tracker().offline().holds("e1"));
  const auto sent = server_.received("POST", kAdjust);
  ASSERT_GE(sent.size(), 4u);  // a dropped answer on a kept-alive connection may be sent twice by libcurl
  EXPECT_EQ(sent[0].header("Idempotency-Key"),
            "idle-e1-" + format_rfc3339_ms(span_.from_ms) + "-" + format_rfc3339_ms(span_.to_ms));
  for (size_t i = 1; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].body, sent[0].body);
    EXPECT_EQ(sent[i].header("Idempotency-Key"), sent[0].header("Idempotency-Key"));
  }
  EXPECT_EQ(server_.count("GET", kTotals), 1u);
}

TEST_F(ResolveIdleTest, EntryIdsAreEncodedInThePath) {
  set_pending(PendingIdle{"a/../b c", kT0 - 120'000, kT0});
  server_.on("POST", "/v1/entries/a%2F..%2Fb%20c/adjustments", Reply::json(200, {{"ok", true}}));
  EXPECT_EQ(test::text(tracker().resolve_idle(true)), std::nullopt);
  ASSERT_FALSE(server_.received().empty());
  EXPECT_EQ(server_.received()[0].target, "/v1/entries/a%2F..%2Fb%20c/adjustments");
}

TEST_F(ResolveIdleTest, ASpanThatArrivesDuringTheDiscardStaysPending) {
  const PendingIdle newer{"e1", kT0 - 30'000, kT0 + 60'000};
  server_.on("POST", kAdjust, test::Handler([&](const test::Received&) {
               set_pending(newer);  // the activity task records another span meanwhile
               return Reply::json(200, {{"ok", true}});
             }));
  EXPECT_EQ(test::text(tracker().resolve_idle(true)), std::nullopt);
  EXPECT_EQ(tracker().snapshot().pending_idle, newer);
}

}  // namespace
}  // namespace tq
