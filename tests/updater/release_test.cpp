#include <gtest/gtest.h>

#include "updater/release.h"
#include "updater/semver.h"

namespace tq {
namespace {

TEST(SemVerTest, ParsesValidVersionsIntoTheirParts) {
  const auto v = parse_semver("1.20.3-rc.1.x-y+build.5.0a");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"build", "5", "0a"}));
  EXPECT_TRUE(parse_semver("0.0.0"));
  EXPECT_TRUE(parse_semver("18446744073709551615.0.0"));
  EXPECT_TRUE(parse_semver("1.0.0+001"));  // build identifiers may have leading zeros
}

TEST(SemVerTest, RefusesTextsThatAreNotSemanticVersions) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "v1.2.3", " 1.2.3", "1.2.3 ", "01.2.3", "1.02.3",
                           "1.2.03", "1.2.3-", "1.2.3+", "1.2.3-rc..1", "1.2.3-01", "1.2.3-rc_1",
                           "1.2.3+b+c", "1.-2.3", "18446744073709551616.0.0", "1..3", "a.b.c"}) {
    EXPECT_FALSE(parse_semver(text)) << text;
  }
}

TEST(VersionRuleTest, AnyDifferenceCountsOlderIncluded) {
  struct Case {
    const char* offered;
    bool update;
  };
  const Case cases[] = {
      {"0.1.0", false},        {"0.2.0", true},           {"0.0.9", true},  {"1.1.0", true},
      {"0.1.1", true},         {"0.1.0-beta.1", true},    {"0.1.0+linux.7", true},
  };
  for (const auto& c : cases) {
    const auto r = is_update("0.1.0", c.offered);
    ASSERT_TRUE(r) << c.offered;
    EXPECT_EQ(*r, c.update) << c.offered;
  }
  EXPECT_FALSE(is_update("0.1.0", "0.1"));
  EXPECT_FALSE(is_update("0.1.0", "v0.2.0"));
  // The same pre-release and build parts are the same version.
  EXPECT_FALSE(*is_update("1.0.0-rc.1+b.2", "1.0.0-rc.1+b.2"));
  EXPECT_TRUE(*is_update("1.0.0-rc.1+b.2", "1.0.0-rc.1+b.3"));
}

TEST(UpdateEndpointTest, FillsInTargetArchAndVersion) {
  EXPECT_EQ(update_endpoint("https://api.example.test", "linux", "x86_64", "0.1.0"),
            "https://api.example.test/v1/agent/update/linux/x86_64/0.1.0");
}

constexpr const char* kKey = "linux-x86_64";

TEST(ReleaseManifestTest, ReadsTopLevelOrPlatformDownloads) {
  auto top = parse_release_manifest(
      R"({"version":"0.2.0","notes":"Fixes","pub_date":"2024-05-01T10:00:00Z","url":"https://d.test/a","signature":"sig"})",
      "0.1.0", kKey);
  ASSERT_TRUE(top) << top.error();
  ASSERT_TRUE(*top);
  EXPECT_EQ(**top, (Release{"0.2.0", "Fixes", 1'714'557'600'000, "https://d.test/a", "sig"}));

  auto platforms = parse_release_manifest(
      R"({"version":"0.0.9","platforms":{"darwin-aarch64":{"url":"https://d.test/mac","signature":"m"},)"
      R"("linux-x86_64":{"url":"https://d.test/linux","signature":"l"}}})",
      "0.1.0", kKey);
  ASSERT_TRUE(platforms) << platforms.error();
  ASSERT_TRUE(*platforms);
  EXPECT_EQ(**platforms, (Release{"0.0.9", std::nullopt, std::nullopt, "https://d.test/linux", "l"}));
}

TEST(ReleaseManifestTest, TheCurrentVersionIsNoUpdateWhateverElseTheBodyHolds) {
  auto same = parse_release_manifest(R"({"version":"0.1.0"})", "0.1.0", kKey);
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
}

TEST(ReleaseManifestTest, BodiesThatDoNotFitAreFailures) {
  struct Case {
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {"not json", "manifest is not JSON"},
      {"[1]", "manifest is not a JSON object"},
      {R"({"url":"https://d.test/a","signature":"s"})", "manifest has no \"version\""},
      {R"({"version":2})", "\"version\" is not a string"},
      {R"({"version":"2.0"})", "version \"2.0\" is not a semantic version"},
      {R"({"version":"0.2.0","pub_date":"yesterday","url":"https://d.test/a","signature":"s"})",
       "\"pub_date\" is not an RFC 3339 time: yesterday"},
      {R"({"version":"0.2.0","pub_date":"0024-05-01T10:00:00Z","url":"https://d.test/a","signature":"s"})",
       "\"pub_date\" is not an RFC 3339 time: 0024-05-01T10:00:00Z"},
      {R"({"version":"0.2.0","notes":5,"url":"https://d.test/a","signature":"s"})", "\"notes\" is not a string"},
      {R"({"version":"0.2.0"})", "manifest has neither \"url\" nor \"platforms\""},
      {R"({"version":"0.2.0","platforms":{"darwin-x86_64":{"url":"u","signature":"s"}}})",
       "no download for linux-x86_64"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":"u"}})",
       "\"platforms\" entry for linux-x86_64 is not an object"},
      {R"({"version":"0.2.0","url":"https://d.test/a"})", "manifest has no \"signature\""},
      {R"({"version":"0.2.0","url":"","signature":"s"})", "manifest has no download \"url\""},
      {R"({"version":"0.2.0","url":7,"signature":"s"})", "\"url\" is not a string"},
  };
  for (const auto& c : cases) {
    auto r = parse_release_manifest(c.body, "0.1.0", kKey);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.error) << c.body;
  }
}

}  // namespace
}  // namespace tq
