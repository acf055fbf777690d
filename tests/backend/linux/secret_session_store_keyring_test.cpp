// The Secret Service backend against a real gnome-keyring daemon. Run through
// tests/support/with_keyring.sh, which gives each ctest entry a private session bus and
// sets TQ_KEYRING to what is on it: "unlocked", "locked" (unlocked at start; the test
// locks it) or "none" (no Secret Service at all).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "api/api_client.h"
#include "backend/linux/secret_session_store.h"
#include "support/test_support.h"
#include "util/log.h"
#include "util/virtual_clock.h"

namespace tq {
namespace {

bool on_keyring(const char* mode) {
  const char* env = std::getenv("TQ_KEYRING");
  return env && std::string(env) == mode;
}

// Output of a shell command (the secret-tool client: another program on the same keyring).
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::string lookup_with_secret_tool() {
  return run("secret-tool lookup service com.tessaro.dorvik account refresh_token 2>/dev/null");
}

size_t items_in_keyring() {
  const std::string listing = run("secret-tool search --all service com.tessaro.dorvik account refresh_token 2>&1");
  size_t count = 0;
  for (size_t at = listing.find("secret = "); at != std::string::npos; at = listing.find("secret = ", at + 1)) ++count;
  return count;
}

class UnlockedKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_keyring("unlocked")) GTEST_SKIP() << "needs tests/support/with_keyring.sh unlocked";
    store_.erase();
  }
  SecretSessionStore store_;
};

TEST_F(UnlockedKeyring, SaveReplacesTheOneItemAndClearDeletesIt) {
  EXPECT_FALSE(store_.load());
  EXPECT_FALSE(store_.store("r1"));
  EXPECT_EQ(store_.load(), "r1");
  EXPECT_FALSE(store_.store("r2-\xC3\xA9"));
  EXPECT_EQ(store_.load(), "r2-\xC3\xA9");
  EXPECT_EQ(items_in_keyring(), 1u);
  EXPECT_EQ(lookup_with_secret_tool(), "r2-\xC3\xA9");
  store_.erase();
  store_.erase();
  EXPECT_FALSE(store_.load());
  EXPECT_EQ(items_in_keyring(), 0u);
}

TEST_F(UnlockedKeyring, ReadsAndReplacesAnItemAnotherClientWrote) {
  run("printf r-from-tool | secret-tool store --label=x service com.tessaro.dorvik account refresh_token");
  EXPECT_EQ(store_.load(), "r-from-tool");
  EXPECT_FALSE(store_.store("r-ours"));
  EXPECT_EQ(lookup_with_secret_tool(), "r-ours");
  EXPECT_EQ(items_in_keyring(), 1u);
}

TEST_F(UnlockedKeyring, InvalidUtf8ReadsAsNoSession) {
  run("printf 'bad\\377' | secret-tool store --label=x service com.tessaro.dorvik account refresh_token");
  EXPECT_FALSE(store_.load());
}

TEST_F(UnlockedKeyring, TheApiClientKeepsItsSessionThere) {
  VirtualClock clock(0);
  ApiClient api(ApiConfig{"http://127.0.0.1:9"}, clock, store_);
  api.save_session("access", "refresh-1");
  EXPECT_EQ(api.load_refresh_token(), "refresh-1");
  EXPECT_EQ(lookup_with_secret_tool(), "refresh-1");
  api.clear_session();
  EXPECT_FALSE(api.load_refresh_token());
  EXPECT_FALSE(api.has_access_token());
}

TEST(LockedKeyring, ALockedKeyringReadsAsNoSessionWithoutPrompting) {
  if (!on_keyring("locked")) GTEST_SKIP() << "needs tests/support/with_keyring.sh locked";
  SecretSessionStore store;
  ASSERT_FALSE(store.store("r1"));
  ASSERT_EQ(store.load(), "r1");
  run("dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
      "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login");
  EXPECT_FALSE(store.load());
  // Writing cannot prompt either: it fails and says why.
  auto failure = store.store("r2");
  ASSERT_TRUE(failure);
  EXPECT_FALSE(failure->empty());
  EXPECT_EQ(failure->find("r2"), std::string::npos);
}

TEST(NoSecretService, NoServiceReadsAsNoSessionAndAFailedSaveIsLogged) {
  if (!on_keyring("none")) GTEST_SKIP() << "needs tests/support/with_keyring.sh none";
  SecretSessionStore store;
  EXPECT_FALSE(store.load());
  store.erase();

  test::TempDir logs;
  ASSERT_TRUE(log::init(logs.path()));
  VirtualClock clock(0);
  ApiClient api(ApiConfig{"http://127.0.0.1:9"}, clock, store);
  api.save_session("access", "secret-refresh");
  log::shutdown();
  EXPECT_TRUE(api.has_access_token());  // the session lives on in memory
  const auto lines = test::read_lines(logs / "agent.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[ERROR] [tq_agent::auth] could not save session to keychain: "), std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[0].find("secret-refresh"), std::string::npos);
}

}  // namespace
}  // namespace tq
