#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/display_text.h"
#include "app/recording_desktop.h"
#include "backend/fake/fake_appearance.h"
#include "backend/fake/fake_input_monitor.h"
#include "backend/fake/fake_login_item.h"
#include "backend/fake/fake_screen_source.h"
#include "backend/fake/fake_system_info.h"
#include "backend/fake/memory_session_store.h"
#include "support/tracker_fixture.h"
#include "updater/update_support.h"
#include "util/virtual_clock.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;

// The app runs the "updater" task and reaches install() from the page and the menu.
class AppUpdateTest : public ::testing::Test {
 protected:
  // The install marker of the copy under test.
  virtual std::string marker() const { return "{}"; }

  void SetUp() override {
    test::write_text(app_dir_ / "install.json", marker());
    test::write_text(app_dir_ / "tessaro-dorvik", "old");
    fs::permissions(app_dir_ / "tessaro-dorvik", fs::perms(0755));

    AppConfig config;
    config.data_dir = dir_ / "data";
    config.api_base_url = server_.base_url();
    config.dashboard_origin = "https://app.example.test";
    config.update_public_key = test::minisign_key(0).configured();
    config.app_dir = app_dir_;
    config.restart = [this](const fs::path& exe) {
      std::lock_guard lk(m_);
      restarts_.push_back(exe);
    };
    app_ = std::make_unique<App>(config, AppServices{clock_, desktop_, desktop_, login_, screen_, store_, system_info_, appearance_, input_});
    desktop_.post([this] { ASSERT_EQ(app_->setup(), std::nullopt); });
    clock_.wait_idle();
  }
  void TearDown() override { app_.reset(); }

  void publish_020() {
    const fs::path archive = dir_ / "u.tar.gz";
    test::write_tar_gz(archive, {{"install.json", ArchiveEntry::kFile, "{}"},
                                 {"tessaro-dorvik", ArchiveEntry::kFile, "new", 0755}});
    server_.serve_file("u.tar.gz", test::read_text(archive));
    nlohmann::json m = {{"version", "0.2.0"},
                        {"url", server_.file_url("u.tar.gz")},
                        {"signature", test::minisign_key(0).sign(archive)}};
    server_.script({{200, m.dump()}});
  }

  std::vector<nlohmann::json> events_with(const char* key) {
    std::lock_guard lk(m_);
    std::vector<nlohmann::json> out;
    for (const auto& e : events_)
      if (e.contains(key)) out.push_back(e[key]);
    return out;
  }

  test::TempDir dir_;
  const fs::path app_dir_ = dir_ / "opt" / "tessaro-dorvik";
  VirtualClock clock_{test::kT0};
  std::mutex m_;
  std::vector<nlohmann::json> events_;
  std::vector<fs::path> restarts_;
  RecordingDesktop desktop_{clock_, [this](const ojson& e) {
                              std::lock_guard lk(m_);
                              events_.push_back(nlohmann::json::parse(e.dump()));
                            }};
  FakeLoginItem login_;
  FakeScreenSource screen_;
  MemorySessionStore store_;
  FakeSystemInfo system_info_;
  FakeAppearance appearance_;
  FakeInputMonitor input_{clock_};
  test::UpdateServer server_{clock_};
  std::unique_ptr<App> app_;
};

TEST_F(AppUpdateTest, AnnouncesAfter20SecondsAndInstallsFromThePage) {
  publish_020();
  clock_.advance(Seconds(19));
  EXPECT_TRUE(server_.checks().empty());
  clock_.advance(Seconds(1));
  EXPECT_EQ(server_.checks().size(), 1u);
  const auto shown = events_with("notification");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["title"], "Update available");
  EXPECT_EQ(shown[0]["body"], "Version 0.2.0 is ready. Choose \u201CRestart to update\u201D from the panel.");
  EXPECT_EQ(app_->tracker().snapshot().update, (UpdateInfo{"0.2.0", false}));

  std::optional<std::pair<bool, nlohmann::json>> reply;
  desktop_.call("install_update", ojson::object(), [&](bool ok, const ojson& v) {
    reply.emplace(ok, nlohmann::json::parse(v.dump()));
  });
  clock_.wait_idle();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->first);
  EXPECT_EQ(restarts_, (std::vector<fs::path>{app_dir_ / "tessaro-dorvik"}));
  EXPECT_EQ(test::read_text(app_dir_ / "tessaro-dorvik"), "new");
}

TEST_F(AppUpdateTest, MenuInstallFailureBecomesANotification) {
  server_.script({{204, ""}});
  desktop_.activate_menu("install_update");
  clock_.wait_idle();
  const auto shown = events_with("notification");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["title"], "Tessaro Dorvik");
  EXPECT_EQ(shown[0]["body"], "No update available");
  EXPECT_TRUE(restarts_.empty());
}

// A copy installed by the system's package manager (its files are not the user's to
// replace): the offer is still checked and announced, as coming through the system's
// software updates, and installing it is refused before anything is asked or written.
class PackageUpdateTest : public AppUpdateTest {
 protected:
  std::string marker() const override {
    return R"({"name":"tessaro-dorvik","version":"0.1.0","managed_by":"package","command":"/usr/bin/tessaro-dorvik"})";
  }
};

TEST_F(PackageUpdateTest, AnnouncesTheSystemsUpdatesAndNeverReplacesItself) {
  publish_020();
  clock_.advance(Seconds(20));
  ASSERT_EQ(server_.checks().size(), 1u);
  const auto shown = events_with("notification");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["title"], "Update available");
  EXPECT_EQ(shown[0]["body"], "Version 0.2.0 is available. It will come through your system's software updates.");
  EXPECT_EQ(app_->tracker().snapshot().update, (UpdateInfo{"0.2.0", false, InstallManager::kPackage}));
  const auto snapshots = events_with("snapshot");
  ASSERT_FALSE(snapshots.empty());
  EXPECT_EQ(snapshots.back()["update"],
            (nlohmann::json{{"version", "0.2.0"}, {"installing", false}, {"managed_by", "package"}}));
  const auto trays = events_with("tray");
  ASSERT_FALSE(trays.empty());
  const std::string menu = trays.back()["menu"].dump();
  EXPECT_NE(menu.find("Version 0.2.0 comes with system updates"), std::string::npos) << menu;
  EXPECT_EQ(menu.find("install_update"), std::string::npos) << menu;

  std::optional<std::pair<bool, nlohmann::json>> reply;
  desktop_.call("install_update", ojson::object(), [&](bool ok, const ojson& v) {
    reply.emplace(ok, nlohmann::json::parse(v.dump()));
  });
  clock_.wait_idle();
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->first);
  EXPECT_EQ(reply->second, kUpdateByPackageText);
  EXPECT_EQ(server_.checks().size(), 1u) << "refused before asking the server again";
  EXPECT_TRUE(server_.downloads().empty());
  EXPECT_TRUE(restarts_.empty());
  EXPECT_EQ(test::read_text(app_dir_ / "tessaro-dorvik"), "old");
  EXPECT_FALSE(fs::exists(dir_ / "opt" / ".tessaro-dorvik.update"));
  EXPECT_EQ(app_->tracker().snapshot().update, (UpdateInfo{"0.2.0", false, InstallManager::kPackage}));
}

}  // namespace
}  // namespace tq
