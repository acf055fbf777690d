#include "support/op_text.h"
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/supervisor.h"
#include "state/settings.h"
#include "support/tracker_fixture.h"
#include "updater/update_support.h"
#include "updater/updater.h"
#include "util/log.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::UpdateServer;
using Answer = UpdateServer::Answer;

const std::string kPlatformKey = std::string("linux-") + kBuildArch;

std::string offer(const std::string& version, const std::string& url = "https://d.test/u.tar.gz",
                  const std::string& signature = "sig") {
  nlohmann::json m = {{"version", version},
                      {"notes", "Fixes"},
                      {"pub_date", "2024-05-01T10:00:00Z"},
                      {"platforms", {{kPlatformKey, {{"url", url}, {"signature", signature}}}}}};
  return m.dump();
}

std::string announcement(const std::string& version) {
  return "Version " + version + " is ready. Choose \u201CRestart to update\u201D from the panel.";
}

class UpdaterTest : public ::testing::Test, public test::TrackerFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(log::init(log_dir_.path())); }
  void TearDown() override {
    supervisor_.stop();
    log::shutdown();
  }

  UpdaterConfig config() {
    UpdaterConfig c;
    c.base_url = server_.base_url();
    c.public_key = test::minisign_key(0).configured();
    c.app_dir = app_dir_;
    return c;
  }
  Updater& make_updater(UpdaterConfig c) {
    make(server_.base_url());
    updater_ = std::make_unique<Updater>(std::move(c), clock, tracker->store(), tracker->settings_store(), tracker->api().http(), [this](const fs::path& exe) {
      restarts_.push_back(exe);
      // What the new process will find: the remembered entry and the new build.
      resume_at_restart_ = load_settings(dir / "settings.json").resume_entry_after_restart;
      binary_at_restart_ = test::read_text(exe);
    });
    return *updater_;
  }
  Updater& make_updater() { return make_updater(config()); }

  void start_task() {
    supervisor_.start("updater", [this] { return [this](std::stop_token st) { run_updater_task(*updater_, st); }; });
  }

  std::vector<std::string> log_lines() { return test::read_lines(log_dir_ / "agent.log"); }

  test::TempDir log_dir_;
  UpdateServer server_{clock};
  Supervisor supervisor_{clock};
  std::unique_ptr<Updater> updater_;
  const fs::path install_root_ = dir / "opt";
  const fs::path app_dir_ = install_root_ / "tessaro-dorvik";
  std::vector<fs::path> restarts_;
  std::optional<std::string> resume_at_restart_;
  std::string binary_at_restart_;
};

// --- check and announcement ------------------------------------------------------------

TEST_F(UpdaterTest, ChecksTheEndpointWithItsOwnPlainClient) {
  server_.script({{204, ""}});
  auto& u = make_updater();
  EXPECT_FALSE(u.check());
  const auto seen = server_.checks();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, std::string("/v1/agent/update/linux/") + kBuildArch + "/0.1.0");
  EXPECT_EQ(seen[0].accept, "application/json");
  EXPECT_EQ(seen[0].user_agent, "Tessaro-Dorvik/0.1.0 (linux)");
  EXPECT_FALSE(seen[0].authorization);
  EXPECT_FALSE(seen[0].idempotency_key);
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(UpdaterTest, TaskChecks20SecondsAfterStartThenEverySixHours) {
  server_.script({{204, ""}});
  make_updater();
  start_task();
  clock.advance(Seconds(19));
  EXPECT_TRUE(server_.checks().empty());
  clock.advance(Seconds(1));
  ASSERT_EQ(server_.checks().size(), 1u);
  EXPECT_EQ(server_.checks()[0].at_ms, test::kT0 + 20'000);
  clock.advance(std::chrono::hours(6) - Seconds(1));
  EXPECT_EQ(server_.checks().size(), 1u);
  clock.advance(Seconds(1));
  ASSERT_EQ(server_.checks().size(), 2u);
  EXPECT_EQ(server_.checks()[1].at_ms, test::kT0 + 20'000 + 21'600'000);
  clock.advance(std::chrono::hours(12));
  EXPECT_EQ(server_.checks().size(), 4u);
}

TEST_F(UpdaterTest, TaskAnnouncesEachNewlyOfferedVersionOnce) {
  struct Case {
    const char* what;
    std::vector<Answer> answers;  // one per check
    std::vector<std::string> announced;
    std::optional<std::string> update;  // the snapshot's offer afterwards
    size_t failed_checks = 0;
  };
  const std::vector<Case> cases = {
      {"204 every time", {{204, ""}, {204, ""}, {204, ""}}, {}, std::nullopt},
      {"0.2.0 at every check", {{200, offer("0.2.0")}, {200, offer("0.2.0")}, {200, offer("0.2.0")}}, {"0.2.0"}, "0.2.0"},
      {"0.2.0 then 0.2.1", {{200, offer("0.2.0")}, {200, offer("0.2.1")}, {200, offer("0.2.1")}}, {"0.2.0", "0.2.1"}, "0.2.1"},
      {"an older build", {{200, offer("0.0.9")}}, {"0.0.9"}, "0.0.9"},
      {"exactly the running version", {{200, offer("0.1.0")}}, {}, std::nullopt},
      {"other build metadata", {{200, offer("0.1.0+2")}}, {"0.1.0+2"}, "0.1.0+2"},
      {"withdrawn, then published again", {{200, offer("0.2.0")}, {204, ""}, {200, offer("0.2.0")}}, {"0.2.0", "0.2.0"}, "0.2.0"},
      {"a failed check keeps the offer", {{200, offer("0.2.0")}, {500, ""}, {204, ""}}, {"0.2.0"}, "0.2.0", 1},
      {"failures announce nothing", {{500, ""}, {200, "{"}, {200, offer("0.2.0", "")}}, {}, std::nullopt, 3},
  };
  auto failed_checks = [this] {
    size_t n = 0;
    for (const auto& line : log_lines())
      if (line.find("[INFO] [tq_agent::updater] update check failed: ") != std::string::npos) ++n;
    return n;
  };
  size_t failed_before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TrackerFixture fresh;  // a new process each time: nothing announced yet
    server_.script(c.answers);
    fresh.make(server_.base_url());
    UpdaterConfig cfg = config();
    Updater u(cfg, fresh.clock, fresh.tracker->store(), fresh.tracker->settings_store(), fresh.tracker->api().http(), nullptr);
    Supervisor sup(fresh.clock);
    sup.start("updater", [&] { return [&](std::stop_token st) { run_updater_task(u, st); }; });
    fresh.clock.advance(Seconds(20) + std::chrono::hours(12));  // three checks
    sup.stop();

    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& v : c.announced) expected.emplace_back("Update available", announcement(v));
    EXPECT_EQ(fresh.notifier.shown(), expected);
    const auto update = fresh.tracker->snapshot().update;
    EXPECT_EQ(update ? std::optional<std::string>(update->version) : std::nullopt, c.update);
    if (update) {
      EXPECT_FALSE(update->installing);
    }
    EXPECT_EQ(fresh.emitted().size(), c.announced.size());
    EXPECT_EQ(failed_checks() - failed_before, c.failed_checks);
    failed_before = failed_checks();
  }
}

TEST_F(UpdaterTest, FailedChecksAreLoggedAtInfoWithTheirReason) {
  make_updater();
  struct Case {
    Answer answer;
    const char* reason;
  };
  const Case cases[] = {
      {{500, ""}, "HTTP status 500"},
      {{200, "<html>"}, "manifest is not JSON"},
      {{200, R"({"version":"0.2.0"})"}, "manifest has neither \"url\" nor \"platforms\""},
  };
  for (const auto& c : cases) {
    server_.script({c.answer});
    EXPECT_FALSE(updater_->check());
  }
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(lines[i].ends_with(std::string("[INFO] [tq_agent::updater] update check failed: ") + cases[i].reason))
        << lines[i];

  // An unreachable server and a base URL outside the policy fail the same quiet way.
  UpdaterConfig down = config();
  down.base_url = "http://127.0.0.1:9";
  EXPECT_FALSE(Updater(down, clock, tracker->store(), tracker->settings_store(), tracker->api().http(), nullptr).check());
  UpdaterConfig plain = config();
  plain.base_url = "http://updates.example.com";
  EXPECT_FALSE(Updater(plain, clock, tracker->store(), tracker->settings_store(), tracker->api().http(), nullptr).check());
  lines = log_lines();
  ASSERT_EQ(lines.size(), std::size(cases) + 2);
  EXPECT_NE(lines.back().find("update check failed: URL not allowed: http://updates.example.com/v1/agent/update/"),
            std::string::npos);
  EXPECT_TRUE(notifier.shown().empty());
}

// --- installation ----------------------------------------------------------------------

class InstallTest : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    test::write_text(app_dir_ / "install.json", R"({"version":"0.1.0"})");
    test::write_text(app_dir_ / "tessaro-dorvik", "old binary");
    fs::permissions(app_dir_ / "tessaro-dorvik", fs::perms(0755));
    test::write_text(app_dir_ / "share" / "tray.png", "old icon");
    test::write_text(app_dir_ / "share" / "gone.txt", "only in the old build");
    before_ = test::tree(install_root_);
  }

  std::vector<ArchiveEntry> new_build() {
    return {{"./", ArchiveEntry::kDir, "", 0755},
            {"./install.json", ArchiveEntry::kFile, R"({"version":"0.2.0"})"},
            {"./tessaro-dorvik", ArchiveEntry::kFile, "new binary", 0755},
            {"./share/", ArchiveEntry::kDir, "", 0755},
            {"./share/tray.png", ArchiveEntry::kFile, "new icon"}};
  }

  // Publishes `entries` as 0.2.0, signed by `key` unless `signature` is given.
  void publish(const std::vector<ArchiveEntry>& entries, int key = 0, std::optional<std::string> signature = {},
               std::optional<std::string> url = {}) {
    const fs::path archive = dir / "published.tar.gz";
    test::write_tar_gz(archive, entries);
    if (!signature) signature = test::minisign_key(key).sign(archive);
    server_.serve_file("u.tar.gz", test::read_text(archive));
    server_.script({{200, offer("0.2.0", url.value_or(server_.file_url("u.tar.gz")), *signature)}});
  }

  void start_entry() {
    run(RunningInfo{"entry-42", "p1", "Website", test::kT0});
  }

  void expect_refused(const std::string& what, const std::string& reason) {
    SCOPED_TRACE(what);
    clear_emitted();
    EXPECT_EQ(test::text(updater_->install()), std::optional<std::string>(kInstallFailedText));
    EXPECT_TRUE(restarts_.empty());
    EXPECT_EQ(test::tree(install_root_), before_);  // the work area is gone too
    const auto snaps = emitted();
    ASSERT_GE(snaps.size(), 2u);
    EXPECT_EQ(snaps.front().update, (UpdateInfo{"0.2.0", true}));
    EXPECT_EQ(snaps.back().update, (UpdateInfo{"0.2.0", false}));
    EXPECT_EQ(tracker->settings().resume_entry_after_restart, std::nullopt);
    const auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().find("[ERROR] [tq_agent::updater] update install failed: " + reason) != std::string::npos)
        << lines.back();
  }

  std::map<std::string, std::string> before_;
};

TEST_F(InstallTest, VerifiedUpdateReplacesTheAppRemembersTheEntryAndRestarts) {
  make_updater();
  start_entry();
  tracker->store().update_announced("0.2.0");
  publish(new_build());
  clear_emitted();

  EXPECT_EQ(test::text(updater_->install()), std::nullopt);

  ASSERT_EQ(restarts_, (std::vector<fs::path>{app_dir_ / "tessaro-dorvik"}));
  EXPECT_EQ(binary_at_restart_, "new binary");
  EXPECT_EQ(resume_at_restart_, "entry-42");  // on disk before the restart step ran
  EXPECT_EQ(test::tree(install_root_), (std::map<std::string, std::string>{
                                           {"tessaro-dorvik", "dir 493"},
                                           {"tessaro-dorvik/install.json", "file 420 {\"version\":\"0.2.0\"}"},
                                           {"tessaro-dorvik/share", "dir 493"},
                                           {"tessaro-dorvik/share/tray.png", "file 420 new icon"},
                                           {"tessaro-dorvik/tessaro-dorvik", "file 493 new binary"},
                                       }));
  const auto snaps = emitted();
  ASSERT_GE(snaps.size(), 2u);
  EXPECT_EQ(snaps[0].update, (UpdateInfo{"0.2.0", true}));
  EXPECT_EQ(snaps[1].settings.resume_entry_after_restart, "entry-42");

  const auto downloads = server_.downloads();
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].accept, "application/octet-stream");
  EXPECT_EQ(downloads[0].user_agent, "Tessaro-Dorvik/0.1.0 (linux)");
  EXPECT_FALSE(downloads[0].authorization);

  // The next process starts from the same preferences and finds the entry to adopt.
  TrackerFixture next;
  test::write_text(next.dir / "settings.json", test::read_text(dir / "settings.json"));
  next.make();
  EXPECT_EQ(next.tracker->settings().resume_entry_after_restart, "entry-42");
  EXPECT_EQ(next.tracker->snapshot().update, std::nullopt);
}

TEST_F(InstallTest, WithoutARunningTimerTheRememberedEntryIsNull) {
  make_updater();
  tracker->settings_store().update([](Settings& s) { s.resume_entry_after_restart = "stale"; });
  publish(new_build());
  EXPECT_EQ(test::text(updater_->install()), std::nullopt);
  ASSERT_EQ(restarts_.size(), 1u);
  EXPECT_EQ(resume_at_restart_, std::nullopt);
}

TEST_F(InstallTest, RefusesEveryArchiveThatIsNotVerifiedOrNotSafe) {
  make_updater();
  start_entry();

  publish(new_build(), /*key=*/1);
  expect_refused("another key", "signature was made with another key");

  {
    const fs::path archive = dir / "published.tar.gz";
    test::write_tar_gz(archive, new_build());
    const std::string sig = test::minisign_key(0).sign(archive);
    std::string bytes = test::read_text(archive);
    bytes[bytes.size() / 2] ^= 0x20;
    server_.serve_file("u.tar.gz", bytes);
    server_.script({{200, offer("0.2.0", server_.file_url("u.tar.gz"), sig)}});
    expect_refused("a flipped archive byte", "signature verification failed");

    std::string changed = sig;
    const size_t at = changed.find("\ntrusted comment: ") + 18;
    changed.insert(at, "x");
    server_.serve_file("u.tar.gz", test::read_text(archive));
    server_.script({{200, offer("0.2.0", server_.file_url("u.tar.gz"), changed)}});
    expect_refused("a wrong trusted comment", "trusted comment verification failed");
  }

  auto escaping = new_build();
  escaping.push_back({"./../evil", ArchiveEntry::kFile, "x"});
  publish(escaping);
  expect_refused("a ../ entry", "unsafe path in archive: ./../evil");
  EXPECT_FALSE(fs::exists(dir / "evil"));
  EXPECT_FALSE(fs::exists(install_root_ / "evil"));

  publish({{"./install.json", ArchiveEntry::kFile, "{}"}, {"./readme", ArchiveEntry::kFile, "no binary"}});
  expect_refused("no executable", "the update is incomplete: ");

  publish(new_build(), 0, "untrusted comment: x\nnot a signature\n");
  expect_refused("a malformed signature", "signature is malformed");

  publish(new_build(), 0, std::nullopt, server_.file_url("missing.tar.gz"));
  expect_refused("a missing archive", "download failed: HTTP status 404");

  publish(new_build(), 0, std::nullopt, "http://updates.example.com/u.tar.gz");
  expect_refused("a plain-http download URL", "download URL not allowed: http://updates.example.com/u.tar.gz");
  // The malformed signature and the plain-http URL were refused before any download.
  EXPECT_EQ(server_.downloads().size(), 6u);
}

TEST_F(InstallTest, RefusesWithoutAKeyOrAnInstalledCopy) {
  UpdaterConfig no_key = config();
  no_key.public_key = "";
  make_updater(no_key);
  publish(new_build());
  expect_refused("no public key", "no update public key is configured");

  // A build tree (no install marker) is never replaced.
  fs::remove(app_dir_ / "install.json");
  before_ = test::tree(install_root_);
  updater_ = std::make_unique<Updater>(config(), clock, tracker->store(), tracker->settings_store(), tracker->api().http(), [this](const fs::path& p) { restarts_.push_back(p); });
  expect_refused("no install marker", app_dir_.string() + " is not an installed copy");

  UpdaterConfig unknown = config();
  unknown.app_dir.clear();
  updater_ = std::make_unique<Updater>(unknown, clock, tracker->store(), tracker->settings_store(), tracker->api().http(), [this](const fs::path& p) { restarts_.push_back(p); });
  expect_refused("unknown directory", "the installed application's directory is unknown");
  EXPECT_TRUE(server_.downloads().empty());
}

TEST_F(InstallTest, NothingOfferedClearsTheUpdateAndAFailedCheckKeepsIt) {
  make_updater();
  tracker->store().update_announced("0.2.0");
  server_.script({{204, ""}});
  clear_emitted();
  EXPECT_EQ(test::text(updater_->install()), std::optional<std::string>("No update available"));
  EXPECT_EQ(tracker->snapshot().update, std::nullopt);
  EXPECT_EQ(emitted().size(), 1u);

  server_.script({{200, offer("0.1.0")}});
  EXPECT_EQ(test::text(updater_->install()), std::optional<std::string>("No update available"));

  // A server that cannot answer has not withdrawn the release: the offer stays.
  tracker->store().update_announced("0.2.0");
  server_.script({{503, ""}});
  EXPECT_EQ(test::text(updater_->install()), std::optional<std::string>(kInstallFailedText));
  EXPECT_EQ(tracker->snapshot().update, (UpdateInfo{"0.2.0", false}));
  EXPECT_TRUE(log_lines().back().ends_with(
      "[ERROR] [tq_agent::updater] update install failed: update check failed: HTTP status 503"));
  EXPECT_TRUE(restarts_.empty());
  EXPECT_EQ(test::tree(install_root_), before_);
}

// The offer of a version whose installation failed is announced again at the next
// check; a check between that changes nothing announces nothing.
TEST_F(InstallTest, AVersionWhoseInstallFailedIsAnnouncedAgain) {
  make_updater();
  server_.script({{200, offer("0.2.0")}, {200, offer("0.2.0")}});
  updater_->check_and_announce({});
  updater_->check_and_announce({});
  EXPECT_EQ(notifier.shown().size(), 1u);
  publish(new_build(), /*key=*/1);  // signed by a key the build does not trust
  EXPECT_EQ(test::text(updater_->install()), std::optional<std::string>(kInstallFailedText));
  server_.script({{200, offer("0.2.0")}});
  updater_->check_and_announce({});
  const std::vector<std::pair<std::string, std::string>> twice(2, {"Update available", announcement("0.2.0")});
  EXPECT_EQ(notifier.shown(), twice);
}

TEST_F(InstallTest, ARetryAfterAFailureInstallsOverTheLeftovers) {
  make_updater();
  // Leftovers of an attempt that died half way.
  test::write_text(install_root_ / ".tessaro-dorvik.update" / "staging" / "junk", "x");
  publish(new_build());
  EXPECT_EQ(test::text(updater_->install()), std::nullopt);
  EXPECT_EQ(restarts_.size(), 1u);
  EXPECT_EQ(test::list_dir(install_root_), (std::vector<std::string>{"tessaro-dorvik"}));
  EXPECT_FALSE(fs::exists(app_dir_ / "junk"));
}

TEST_F(InstallTest, TheUpdateScriptsOutputInstalls) {
  make_updater();
  const fs::path built = dir / "built" / "tessaro-dorvik";
  test::write_text(built / "install.json", std::string("{\n  \"name\": \"tessaro-dorvik\",\n  \"version\": \"0.2.0\",\n") +
                                               "  \"target\": \"linux\",\n  \"arch\": \"" + kBuildArch + "\"\n}\n");
  test::write_text(built / "tessaro-dorvik", "built binary");
  fs::permissions(built / "tessaro-dorvik", fs::perms(0755));
  test::write_text(built / "share" / "icons" / "tray.png", "icon");
  const fs::path out = dir / "dist";
  test::run_command(std::string(TQ_SOURCE_DIR) + "/scripts/make-update.sh -k '" + test::minisign_key(0).sec.string() +
                    "' -a '" + built.string() + "' -o '" + out.string() + "' -u " + server_.base_url() +
                    "/files/ -n 'Fixes \"quoted\" text'");

  const std::string name = std::string("tessaro-dorvik-0.2.0-linux-") + kBuildArch + ".tar.gz";
  const auto manifest = nlohmann::json::parse(test::read_text(out / "manifest.json"));
  EXPECT_EQ(manifest["version"], "0.2.0");
  EXPECT_EQ(manifest["notes"], "Fixes \"quoted\" text");
  const auto& entry = manifest["platforms"][kPlatformKey];
  EXPECT_EQ(entry["url"], server_.file_url(name));
  EXPECT_EQ(entry["signature"], test::read_text(out / (name + ".minisig")));

  server_.serve_file(name, test::read_text(out / name));
  server_.script({{200, manifest.dump()}});
  EXPECT_EQ(test::text(updater_->install()), std::nullopt);
  ASSERT_EQ(restarts_.size(), 1u);
  EXPECT_EQ(binary_at_restart_, "built binary");
  EXPECT_EQ(test::tree(app_dir_), test::tree(built));
}

}  // namespace
}  // namespace tq
