#include <gtest/gtest.h>

#include <unistd.h>

#include "backend/linux/linux_system_info.h"
#include "support/test_support.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

class LinuxSystemInfoTest : public ::testing::Test {
 protected:
  LinuxSystemInfoTest() {
    fs::create_directories(dir_ / "etc");
    fs::create_directories(dir_ / "zoneinfo/Europe");
    test::write_text(dir_ / "zoneinfo/Europe/Berlin", "TZif");
  }
  LinuxSystemInfo info(std::optional<std::string> tz = std::nullopt) {
    return LinuxSystemInfo({dir_ / "etc", std::optional<std::optional<std::string>>(tz), dir_ / "zoneinfo"});
  }
  test::TempDir dir_;
};

TEST_F(LinuxSystemInfoTest, ZoneFromTheLocaltimeLinkThenTheTimezoneFile) {
  EXPECT_FALSE(info().time_zone_name());

  test::write_text(dir_ / "etc/timezone", "  America/New_York\n");
  EXPECT_EQ(info().time_zone_name(), "America/New_York");

  fs::create_symlink("/usr/share/zoneinfo/Europe/Berlin", dir_ / "etc/localtime");
  EXPECT_EQ(info().time_zone_name(), "Europe/Berlin");

  fs::remove(dir_ / "etc/localtime");
  fs::create_symlink("../usr/share/zoneinfo/posix/Asia/Tokyo", dir_ / "etc/localtime");
  EXPECT_EQ(info().time_zone_name(), "Asia/Tokyo");

  // A copied file instead of a link says nothing about its name.
  fs::remove(dir_ / "etc/localtime");
  test::write_text(dir_ / "etc/localtime", "TZif");
  EXPECT_EQ(info().time_zone_name(), "America/New_York");
}

TEST_F(LinuxSystemInfoTest, TzVariableWinsWhenItNamesAZone) {
  test::write_text(dir_ / "etc/timezone", "America/New_York\n");
  EXPECT_EQ(info("Europe/Berlin").time_zone_name(), "Europe/Berlin");
  EXPECT_EQ(info(":Europe/Berlin").time_zone_name(), "Europe/Berlin");
  EXPECT_EQ(info("/usr/share/zoneinfo/Australia/Perth").time_zone_name(), "Australia/Perth");
  // POSIX rules, unknown names and empty values fall through to the system's zone.
  EXPECT_EQ(info("CET-1CEST,M3.5.0,M10.5.0/3").time_zone_name(), "America/New_York");
  EXPECT_EQ(info("Mars/Olympus").time_zone_name(), "America/New_York");
  EXPECT_EQ(info("../zoneinfo/Europe/Berlin").time_zone_name(), "America/New_York");
  EXPECT_EQ(info("").time_zone_name(), "America/New_York");
}

TEST_F(LinuxSystemInfoTest, ComputerNamePrefersThePrettyName) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(info().computer_name(), std::string(host));
  test::write_text(dir_ / "etc/machine-info", "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ada's \\\"Work\\\" Laptop\"\n");
  EXPECT_EQ(info().computer_name(), "Ada's \"Work\" Laptop");
  test::write_text(dir_ / "etc/machine-info", "PRETTY_HOSTNAME=\n");
  EXPECT_EQ(info().computer_name(), std::string(host));
}

}  // namespace
}  // namespace tq
