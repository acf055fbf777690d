#include "support/op_text.h"
#include "tracker/scenario.h"

namespace tq {
namespace {

using namespace test;

class Manual : public Scenario {
 protected:
  static ojson body(const std::string& note) {
    return {{"project_id", "p1"}, {"started_at", "2024-05-01T08:00:00.000Z"}, {"note", note}, {"duration_seconds", 1800}};
  }
};

TEST_F(Manual, AddingWhileOfflineQueuesOnDiskAndTheFlushReusesTheKey) {
  Tracker& t = ready();
  server.on("POST", "/v1/entries/manual", dropped());
  Result<std::string, std::string> r = err(std::string());
  clock.run([&] { r = test::text(t.add_manual_time(body("a"))); });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "queued");
  EXPECT_EQ(t.snapshot().queued_manual, 1u);
  EXPECT_FALSE(t.snapshot().online);
  auto queued = parse_manual_queue(data("manual_queue.json"));
  ASSERT_TRUE(queued);
  ASSERT_EQ(queued->size(), 1u);
  EXPECT_EQ((*queued)[0].body, body("a"));
  EXPECT_EQ(data("manual_queue.json").find("{\"idem\":"), 1u);  // keys in order, compact

  server.on("POST", "/v1/entries/manual", Reply::json(200, entry_json("m1", "p1", "closed")));
  clock.run([&] { t.flush_manual_queue(); });
  const auto sent = server.received("POST", "/v1/entries/manual");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("Idempotency-Key"), sent[0].header("Idempotency-Key"));
  EXPECT_EQ(sent[1].header("Idempotency-Key"), (*queued)[0].idem);
  EXPECT_EQ(sent[1].body, R"({"project_id":"p1","started_at":"2024-05-01T08:00:00.000Z","note":"a","duration_seconds":1800})");
  EXPECT_EQ(t.snapshot().queued_manual, 0u);
  EXPECT_EQ(parse_manual_queue(data("manual_queue.json"))->size(), 0u);
}

TEST_F(Manual, AnswersSavedPendingOrTheRefusal) {
  Tracker& t = ready();
  server.on("POST", "/v1/entries/manual", Reply::json(200, entry_json("m1", "p1", "closed")));
  server.on("POST", "/v1/entries/manual", Reply::json(200, entry_json("m2", "p1", "pending_approval")));
  server.on("POST", "/v1/entries/manual", Reply::json(422, {{"error", "overlap"}, {"message", "Overlaps another entry"}}));
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) {
    clock.run([&] {
      auto r = test::text(t.add_manual_time(body("x")));
      got.push_back(r ? *r : "error: " + r.error());
    });
  }
  EXPECT_EQ(got, (std::vector<std::string>{"saved", "pending", "error: Overlaps another entry"}));
  EXPECT_EQ(t.snapshot().queued_manual, 0u);
}

TEST_F(Manual, AFlushDropsRefusedEntriesWithANotification) {
  std::vector<QueuedEntry> three{{"k1", body("1"), "t", {}}, {"k2", body("2"), "t", {}}, {"k3", body("3"), "t", {}}};
  write_text(dir / "manual_queue.json", serialize_manual_queue(three));
  Tracker& t = ready();
  EXPECT_EQ(t.snapshot().queued_manual, 3u);
  server.on("POST", "/v1/entries/manual", Reply::json(200, entry_json("m1", "p1", "closed")));
  server.on("POST", "/v1/entries/manual", Reply::json(422, {{"error", "locked"}, {"message", "That week is locked"}}));
  server.on("POST", "/v1/entries/manual", Reply::json(200, entry_json("m3", "p1", "closed")));
  server.clear_received();
  clock.run([&] { t.flush_manual_queue(); });
  std::vector<std::string> keys;
  for (const auto& r : server.received("POST", "/v1/entries/manual")) keys.push_back(*r.header("Idempotency-Key"));
  EXPECT_EQ(keys, (std::vector<std::string>{"k1", "k2", "k3"}));
  EXPECT_EQ(t.snapshot().queued_manual, 0u);
  EXPECT_EQ(notifier.shown(), (std::vector<std::pair<std::string, std::string>>{
                                  {"Manual time couldn't be added", "That week is locked"}}));
  EXPECT_EQ(server.count("GET", "/v1/entries/totals"), 1u);
}

TEST_F(Manual, AFlushStopsAtALostConnectionKeepingTheOrder) {
  std::vector<QueuedEntry> three{{"k1", body("1"), "t", {}}, {"k2", body("2"), "t", {}}, {"k3", body("3"), "t", {}}};
  write_text(dir / "manual_queue.json", serialize_manual_queue(three));
  Tracker& t = ready();
  server.on("POST", "/v1/entries/manual", Reply::json(200, entry_json("m1", "p1", "closed")));
  server.on("POST", "/v1/entries/manual", dropped());
  clock.run([&] { t.flush_manual_queue(); });
  EXPECT_EQ(server.count("POST", "/v1/entries/manual"), 2u);
  EXPECT_EQ(t.snapshot().queued_manual, 2u);
  auto left = parse_manual_queue(data("manual_queue.json"));
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 2u);
  EXPECT_EQ((*left)[0].idem, "k2");
  EXPECT_EQ((*left)[1].idem, "k3");
  EXPECT_TRUE(notifier.shown().empty());
}

}  // namespace
}  // namespace tq
