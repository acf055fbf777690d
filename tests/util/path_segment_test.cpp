#include <gtest/gtest.h>

#include "util/path_segment.h"

namespace tq {
namespace {

TEST(PathSegment, OrdinaryIdsAreUnchangedAndEverythingElseIsEncoded) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"e_01HX9-abc.d~", "e_01HX9-abc.d~"},
      {"../stop", "..%2Fstop"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"a b?c#d%", "a%20b%3Fc%23d%25"},
      {"é", "%C3%A9"},
      {"", ""},
  };
  for (const auto& [id, encoded] : cases) EXPECT_EQ(encode_path_segment(id), encoded) << id;
}

}  // namespace
}  // namespace tq
