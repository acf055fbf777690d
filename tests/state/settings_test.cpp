#include <gtest/gtest.h>

#include "state/settings.h"
#include "support/test_support.h"

namespace tq {
namespace {

Settings with(std::function<void(Settings&)> f) {
  Settings s = Settings::no_file_defaults();
  f(s);
  return s;
}

TEST(SettingsLoad, AppliesDefaultsMigrationAndRefusals) {
  const Settings defaults = Settings::no_file_defaults();
  EXPECT_TRUE(defaults.autostart);
  EXPECT_FALSE(defaults.autostart_initialized);
  EXPECT_TRUE(defaults.menu_bar_seconds);
  EXPECT_TRUE(defaults.menu_bar_seconds_v2);
  EXPECT_FALSE(defaults.show_zero_when_stopped);
  EXPECT_FALSE(defaults.device_id || defaults.email || defaults.resume_entry_after_restart);

  struct Case {
    const char* name;
    const char* text;
    Settings expected;
  } cases[] = {
      {"empty object", "{}", defaults},
      {"seconds off before the migration existed", R"({"menu_bar_seconds": false})", defaults},
      {"seconds off after the migration",
       R"({"menu_bar_seconds": false, "menu_bar_seconds_v2": true})",
       with([](Settings& s) { s.menu_bar_seconds = false; })},
      {"keys in any order with whitespace around",
       " \n{\"email\": \"a@b.c\", \"device_id\": \"dev-1\", \"autostart\": false}\n\t",
       with([](Settings& s) {
         s.email = "a@b.c";
         s.device_id = "dev-1";
         s.autostart = false;
       })},
      {"extra key accepted", R"({"show_zero_when_stopped": true, "theme": {"a": [1, 2]}})",
       with([](Settings& s) { s.show_zero_when_stopped = true; })},
      {"null texts", R"({"device_id": null, "resume_entry_after_restart": "e1"})",
       with([](Settings& s) { s.resume_entry_after_restart = "e1"; })},
      {"duplicate key", R"({"autostart": false, "autostart": false})", defaults},
      {"text after the object", R"({"autostart": false} x)", defaults},
      {"second object after the first", R"({"autostart": false}{})", defaults},
      {"wrong type for a boolean", R"({"autostart": "no", "email": "a@b.c"})", defaults},
      {"null for a boolean", R"({"autostart": null})", defaults},
      {"wrong type for a text", R"({"email": 5})", defaults},
      {"not an object", R"(["autostart"])", defaults},
      {"not JSON", "autostart=false", defaults},
      {"empty text", "", defaults},
      {"truncated", R"({"autostart": fal)", defaults},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_settings(c.text), c.expected) << c.name;
}

TEST(SettingsLoad, MissingFileGivesTheNoFileDefaults) {
  test::TempDir dir;
  EXPECT_EQ(load_settings(dir / "settings.json"), Settings::no_file_defaults());
  EXPECT_EQ(load_settings(dir.path()), Settings::no_file_defaults());  // a directory
}

TEST(SettingsSave, WritesThePrettyFormatInKeyOrderAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  const auto path = dir / "nested" / "com.tessaro.dorvik" / "settings.json";
  Settings s = Settings::no_file_defaults();
  s.email = "ada@example.com";
  s.resume_entry_after_restart = "e-42";
  ASSERT_TRUE(save_settings(s, path));
  EXPECT_EQ(test::read_text(path),
            "{\n"
            "  \"device_id\": null,\n"
            "  \"email\": \"ada@example.com\",\n"
            "  \"autostart\": true,\n"
            "  \"autostart_initialized\": false,\n"
            "  \"menu_bar_seconds\": true,\n"
            "  \"menu_bar_seconds_v2\": true,\n"
            "  \"show_zero_when_stopped\": false,\n"
            "  \"resume_entry_after_restart\": \"e-42\"\n"
            "}");
  EXPECT_EQ(test::list_dir(path.parent_path()), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(load_settings(path), s);
}

TEST(SettingsSave, MigratedAndExtraKeysAreRewrittenOnTheNextSave) {
  test::TempDir dir;
  const auto path = dir / "settings.json";
  test::write_text(path, R"({"menu_bar_seconds": false, "unknown": 1})");
  const Settings loaded = load_settings(path);
  ASSERT_TRUE(save_settings(loaded, path));
  const std::string text = test::read_text(path);
  EXPECT_NE(text.find("\"menu_bar_seconds\": true"), std::string::npos);
  EXPECT_NE(text.find("\"menu_bar_seconds_v2\": true"), std::string::npos);
  EXPECT_EQ(text.find("unknown"), std::string::npos);
}

TEST(SettingsSave, AFailedSaveKeepsTheOldFile) {
  test::TempDir dir;
  const auto path = dir / "settings.json";
  Settings s = Settings::no_file_defaults();
  ASSERT_TRUE(save_settings(s, path));
  std::filesystem::create_directory(dir / "settings.json.tmp");  // blocks the temporary file
  s.email = "x@y.z";
  EXPECT_FALSE(save_settings(s, path));
  EXPECT_EQ(load_settings(path), Settings::no_file_defaults());
}

}  // namespace
}  // namespace tq
