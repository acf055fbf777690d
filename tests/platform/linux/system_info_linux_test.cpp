#include <gtest/gtest.h>

#include "platform/linux/system_info_linux.h"
#include "support/test_support.h"

namespace tq {
namespace {

TEST(SystemInfoLinux, PrettyHostnameFromMachineInfo) {
  test::TempDir dir;
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"PRETTY_HOSTNAME=\"Ada's Laptop\"\n", "Ada's Laptop"},
      {"CHASSIS=laptop\nPRETTY_HOSTNAME='Büro 2'\n", "Büro 2"},
      {"PRETTY_HOSTNAME=plain\n", "plain"},
      {"PRETTY_HOSTNAME=\"say \\\"hi\\\"\"\n", "say \"hi\""},
      {"PRETTY_HOSTNAME=\"\"\n", std::nullopt},
      {"PRETTY_HOSTNAME=\"   \"\n", std::nullopt},
      {"CHASSIS=desktop\n", std::nullopt},
  };
  for (const auto& [text, name] : cases) {
    test::write_text(dir / "machine-info", text);
    EXPECT_EQ(pretty_hostname_from(dir / "machine-info"), name) << text;
  }
  EXPECT_EQ(pretty_hostname_from(dir / "missing"), std::nullopt);
  EXPECT_TRUE(linux_computer_name().has_value()) << "the host name is the fallback";
}

TEST(SystemInfoLinux, TimeZoneFromTzThenLocaltimeThenTimezoneFile) {
  test::TempDir dir;
  const auto zoneinfo = dir / "usr" / "share" / "zoneinfo";
  test::write_text(zoneinfo / "Asia" / "Tokyo", "TZif");
  test::write_text(zoneinfo / "posix" / "Europe" / "Paris", "TZif");
  const auto link = dir / "localtime-link";
  const auto posix_link = dir / "localtime-posix";
  const auto copied = dir / "localtime-copy";
  std::filesystem::create_symlink(zoneinfo / "Asia" / "Tokyo", link);
  std::filesystem::create_symlink("usr/share/zoneinfo/posix/Europe/Paris", posix_link);
  test::write_text(copied, "TZif");
  const auto timezone = dir / "timezone";
  test::write_text(timezone, "Europe/Oslo\n");
  const auto no_file = dir / "missing";

  struct Case {
    const char* tz;
    std::filesystem::path localtime, timezone_file;
    std::optional<std::string> zone;
  };
  const Case cases[] = {
      {"Europe/Berlin", link, timezone, "Europe/Berlin"},
      {":America/New_York", link, timezone, "America/New_York"},
      {"/usr/share/zoneinfo/America/Sao_Paulo", link, timezone, "America/Sao_Paulo"},
      {"UTC", link, timezone, "UTC"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", link, timezone, std::nullopt},
      {"../../etc/passwd", link, timezone, std::nullopt},
      {nullptr, link, timezone, "Asia/Tokyo"},
      {"", link, timezone, "Asia/Tokyo"},
      {nullptr, posix_link, timezone, "Europe/Paris"},
      {nullptr, copied, timezone, "Europe/Oslo"},
      {nullptr, no_file, timezone, "Europe/Oslo"},
      {nullptr, copied, no_file, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(time_zone_name_from(c.tz, c.localtime, c.timezone_file), c.zone)
        << (c.tz ? c.tz : "(no TZ)") << " " << c.localtime;
  }
}

}  // namespace
}  // namespace tq
