#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "queue/manual_queue.h"
#include "support/test_support.h"

namespace tq {
namespace {

std::string nested(int levels) {
  return std::string(static_cast<size_t>(levels), '[') + std::string(static_cast<size_t>(levels), ']');
}

// The queue file as the agent writes it, with `body` as the one entry's body.
std::string queue_with_body(const std::string& body) {
  return R"([{"idem":"k1","body":)" + body + R"(,"queued_at":"2024-05-01T12:00:00+00:00"}])";
}

TEST(ManualQueueFile, ReadsWhatTheAgentWroteAndRefusesAnythingElse) {
  const std::vector<QueuedEntry> written{
      {"k1", ojson{{"project_id", "p1"}, {"note", "a"}, {"duration_seconds", 1800}}, "2024-05-01T12:00:00+00:00", std::nullopt},
      {"k2", ojson{{"project_id", "p2"}, {"ended_at", "2024-05-01T14:30:00.000Z"}}, "2024-05-01T15:00:00+00:00", "u1"}};
  EXPECT_EQ(parse_manual_queue(serialize_manual_queue(written)), written);
  EXPECT_EQ(parse_manual_queue("[]"), std::vector<QueuedEntry>{});
  // 32 levels in all (the list, the entry, 30 in the body) still fit.
  const auto deepest = parse_manual_queue(queue_with_body(nested(30)));
  ASSERT_TRUE(deepest);
  EXPECT_EQ(parse_manual_queue(serialize_manual_queue(*deepest)), deepest);

  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"not JSON", "[{"},
      {"not a list", R"({"idem":"k1","body":{},"queued_at":"t"})"},
      {"an entry that is not an object", "[1]"},
      {"no key", R"([{"body":{},"queued_at":"t"}])"},
      {"no body", R"([{"idem":"k1","queued_at":"t"}])"},
      {"a time that is not text", R"([{"idem":"k1","body":{},"queued_at":5}])"},
      {"one level too deep", queue_with_body(nested(31))},
      // Found by fuzzing: copying a body this deep overflowed the stack at every start.
      {"nested 200000 levels deep", queue_with_body(nested(200'000))},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_manual_queue(c.text)) << c.what;
}

TEST(ManualQueueFile, ADeeplyNestedFileLoadsAsAnEmptyQueue) {
  test::TempDir dir;
  const auto path = dir.path() / "manual_queue.json";
  test::write_text(path, queue_with_body(nested(200'000)));
  ManualQueue queue(path);
  EXPECT_EQ(queue.size(), 0u);
}

}  // namespace
}  // namespace tq
