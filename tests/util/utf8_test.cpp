#include <gtest/gtest.h>

#include "util/utf8.h"

namespace tq {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC3", r},                           // cut short at the end
      {"\xE2\x82" "x", r + "x"},             // one replacement for the truncated sequence
      {"\xC0\xAF", r + r},                   // overlong forms are two invalid bytes
      {"\xED\xA0\x80", r + r + r},           // surrogates are not UTF-8
      {"\xF4\x90\x80\x80", r + r + r + r},   // beyond U+10FFFF
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

TEST(TrimBlank, RemovesSpacesAndControlBytesAtBothEndsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Editor \t\n", "Editor"}, {std::string("\0\x01 a b \x1f", 7), "a b"}, {" \x7f ", "\x7f"}, {"   ", ""}, {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_blank(in), out) << in;
}

}  // namespace
}  // namespace tq
