#include <gtest/gtest.h>

#include "support/test_support.h"
#include "updater/app_dir.h"
#include "updater/install_info.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

// Every marker the installs have written, and damaged ones: each either says who manages
// the copy or is refused with a sentence naming the file.
TEST(InstallInfo, ReadsWhoManagesTheCopyAndRefusesDamagedMarkers) {
  struct Case {
    const char* what;
    std::optional<std::string> marker;  // nothing: no install.json
    std::optional<InstallInfo> info;
    std::string error;  // a part of the refusal
  };
  const InstallInfo self;
  const InstallInfo package{InstallManager::kPackage, "/usr/bin/tessaro-dorvik"};
  const Case cases[] = {
      {"written before the key", R"({"name":"tessaro-dorvik","version":"0.1.0","target":"linux","arch":"x86_64"})",
       self, ""},
      {"the per-user directory", R"({"version":"0.1.0","managed_by":"self"})", self, ""},
      {"the package", R"({"managed_by":"package","command":"/usr/bin/tessaro-dorvik"})", package, ""},
      {"a package without a command", R"({"managed_by":"package"})", InstallInfo{InstallManager::kPackage, {}}, ""},
      {"no marker (a build tree)", std::nullopt, std::nullopt, "is not an installed copy (no install.json)"},
      {"empty", "", std::nullopt, "install.json is not a JSON object"},
      {"cut short", R"({"managed_by":"pack)", std::nullopt, "install.json is not a JSON object"},
      {"an array", "[]", std::nullopt, "install.json is not a JSON object"},
      {"nested beyond any marker", R"({"a":)" + std::string(100'000, '[') + "}", std::nullopt,
       "install.json is not a JSON object"},
      {"another manager", R"({"managed_by":"snap"})", std::nullopt, R"("managed_by" is neither "self" nor "package")"},
      {"a manager that is no text", R"({"managed_by":true})", std::nullopt, R"("managed_by" is neither)"},
      {"a relative command", R"({"managed_by":"package","command":"tessaro-dorvik"})", std::nullopt,
       R"("command" is not an absolute path)"},
      {"a command that is no text", R"({"command":7})", std::nullopt, R"("command" is not an absolute path)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    if (c.marker) test::write_text(dir / "install.json", *c.marker);
    const auto info = read_install_info(dir.path());
    if (c.info) {
      ASSERT_TRUE(info) << info.error();
      EXPECT_EQ(*info, *c.info);
    } else {
      ASSERT_FALSE(info);
      EXPECT_NE(info.error().find(c.error), std::string::npos) << info.error();
      EXPECT_NE(info.error().find(dir.path().string()), std::string::npos) << info.error();
    }
  }
}

// The updater replaces only a copy it manages itself, with a marker it can read.
TEST(InstallInfo, OnlyTheAgentsOwnCopyIsReplaceable) {
  test::TempDir dir;
  test::write_text(dir / "tessaro-dorvik", "binary");
  fs::permissions(dir / "tessaro-dorvik", fs::perms(0755));
  const std::pair<std::string, std::string> cases[] = {
      {"{}", ""},
      {R"({"managed_by":"self"})", ""},
      {R"({"managed_by":"package"})", "is managed by the system's package manager"},
      {"{", "is not a JSON object"},
  };
  for (const auto& [marker, refusal] : cases) {
    test::write_text(dir / "install.json", marker);
    const auto layout = check_app_layout(dir.path(), "tessaro-dorvik");
    if (refusal.empty()) {
      EXPECT_TRUE(layout) << marker << ": " << layout.error();
    } else {
      ASSERT_FALSE(layout) << marker;
      EXPECT_NE(layout.error().find(refusal), std::string::npos) << layout.error();
    }
  }
}

}  // namespace
}  // namespace tq
