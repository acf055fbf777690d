#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app.h"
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
  void SetUp() override {
    test::write_text(app_dir_ / "install.json", "{}");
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

}  // namespace
}  // namespace tq
