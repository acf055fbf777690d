#include <gtest/gtest.h>

#include <cstdlib>

#include "backend/linux/autostart_login_item.h"
#include "support/test_support.h"

namespace tq {
namespace {

// Per the Desktop Entry rules: quoting for reserved characters, escapes inside the quotes,
// '%' doubled, then the string escapes applied over the whole value.
TEST(AutostartLoginItem, ExecArgumentsAreEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/tessaro-dorvik", "/usr/bin/tessaro-dorvik"},
      {"/opt/My Apps/tessaro-dorvik", "\"/opt/My Apps/tessaro-dorvik\""},
      {"/opt/100%/tessaro-dorvik", "/opt/100%%/tessaro-dorvik"},
      {"/opt/a$b/t", "\"/opt/a\\\\$b/t\""},
      {"/opt/a\"b/t", "\"/opt/a\\\\\"b/t\""},
      {"/opt/a\\b/t", "\"/opt/a\\\\\\\\b/t\""},
      {"/opt/a`b/t", "\"/opt/a\\\\`b/t\""},
      {"/opt/it's/t", "\"/opt/it's/t\""},
      {"/opt/a\nb/t", "\"/opt/a\\nb/t\""},
      {"/opt/a;b&c|d/t", "\"/opt/a;b&c|d/t\""},
  };
  for (const auto& [path, exec] : cases) EXPECT_EQ(desktop_exec_argument(path), exec) << path;
}

TEST(AutostartLoginItem, EnablingWritesTheEntryAndDisablingRemovesIt) {
  test::TempDir dir;
  const auto autostart = dir / "config" / "autostart";
  AutostartLoginItem item(autostart, "/opt/Tessaro Dorvik/tessaro-dorvik");
  EXPECT_EQ(item.entry_path(), autostart / "com.tessaro.dorvik.desktop");

  EXPECT_EQ(item.set_enabled(true), std::nullopt);
  const std::string entry = test::read_text(item.entry_path());
  EXPECT_EQ(entry,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tessaro Dorvik\n"
            "Comment=Tessaro Dorvik time tracker\n"
            "Exec=\"/opt/Tessaro Dorvik/tessaro-dorvik\"\n"
            "TryExec=/opt/Tessaro Dorvik/tessaro-dorvik\n"
            "Terminal=false\n"
            "NoDisplay=true\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(item.set_enabled(true), std::nullopt) << "enabling twice rewrites the same entry";
  EXPECT_EQ(test::list_dir(autostart), std::vector<std::string>{"com.tessaro.dorvik.desktop"});

  EXPECT_EQ(item.set_enabled(false), std::nullopt);
  EXPECT_TRUE(test::list_dir(autostart).empty());
  EXPECT_EQ(item.set_enabled(false), std::nullopt) << "disabling without an entry is fine";
}

TEST(AutostartLoginItem, FailuresAreReportedAsText) {
  test::TempDir dir;
  test::write_text(dir / "autostart", "a file where the directory should be");
  AutostartLoginItem blocked(dir / "autostart", "/usr/bin/tessaro-dorvik");
  const auto error = blocked.set_enabled(true);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("autostart"), std::string::npos) << *error;

  AutostartLoginItem relative(dir / "ok", "tessaro-dorvik");
  EXPECT_TRUE(relative.set_enabled(true));
  EXPECT_FALSE(std::filesystem::exists(dir / "ok")) << "nothing is written for a relative program";

  AutostartLoginItem nowhere({}, "/usr/bin/tessaro-dorvik");
  EXPECT_TRUE(nowhere.set_enabled(true));
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AutostartLoginItem, DirectoryFollowsXdgConfigHome) {
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/x/config");
    ScopedEnv home("HOME", "/home/ada");
    EXPECT_EQ(autostart_directory(), "/x/config/autostart");
  }
  {
    ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
    ScopedEnv home("HOME", "/home/ada");
    EXPECT_EQ(autostart_directory(), "/home/ada/.config/autostart");
  }
  {
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(autostart_directory(), "");
  }
}

TEST(AutostartLoginItem, RunningProgramIsAnAbsolutePath) {
  const auto program = running_program();
  EXPECT_TRUE(program.is_absolute()) << program;
  EXPECT_TRUE(std::filesystem::exists(program)) << program;
}

}  // namespace
}  // namespace tq
