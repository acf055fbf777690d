#include <gtest/gtest.h>

#include <string>

#include "api/answer.h"

namespace tq {
namespace {

using json = nlohmann::json;

std::string nested(int levels) {
  return std::string(static_cast<size_t>(levels), '[') + std::string(static_cast<size_t>(levels), ']');
}

TEST(AnswerBody, ParsesJsonAndReadsAnythingElseAsNull) {
  struct Case {
    const char* what;
    std::string raw;
    json want;
  } cases[] = {
      {"an object", R"({"id":"e1","n":[1,2]})", json{{"id", "e1"}, {"n", {1, 2}}}},
      {"invalid UTF-8 replaced", "\"a\xFF\"", json("a\xEF\xBF\xBD")},
      {"empty", "", nullptr},
      {"not JSON", "<html>Bad gateway</html>", nullptr},
      {"128 levels", nested(128), json::parse(nested(128))},
      {"129 levels", nested(129), nullptr},
      // Found by fuzzing: api_call hands answers on, and writing out one this deep
      // overflowed the stack.
      {"200000 levels", nested(200'000), nullptr},
      {"too deep inside an object", R"({"id":"e1","x":)" + nested(200'000) + "}", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_answer_body(c.raw), c.want) << c.what;
}

}  // namespace
}  // namespace tq
