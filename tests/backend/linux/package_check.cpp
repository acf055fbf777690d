// The Debian package's agent as the package put it: unpacked into a temporary root
// (TQ_PACKAGE_ROOT, by scripts/check-package.sh) and started through its /usr/bin link,
// in a session with a tray host played by the test and no keyring. Signed out, its status
// item registers and its sign-in window draws the page: the window program and the page
// module are found in the root's /usr/lib/tessaro-dorvik, nowhere else. Then it quits
// from its menu. The release build talks to the production server, so every request is
// sent to a closed local port through the proxy variables; signed out it sends none.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "backend/linux/session_support.h"
#include "backend/linux/status_item_client.h"

namespace tq::session {
namespace {

namespace fs = std::filesystem;

// The distinct colours of a PNG (ImageMagick); 0 when it cannot be read.
int colours(const std::string& png) {
  const auto out = run_tool({"identify", "-format", "%k", png});
  return out && !out->empty() ? std::atoi(out->c_str()) : 0;
}

TEST(Package, TheUnpackedAgentShowsItsItemAndDrawsItsSignInPage) {
  const char* root_env = std::getenv("TQ_PACKAGE_ROOT");
  ASSERT_NE(root_env, nullptr) << "TQ_PACKAGE_ROOT names the unpacked package";
  const fs::path root = fs::canonical(root_env);
  const fs::path libdir = root / "usr/lib/tessaro-dorvik";
  const std::string home = fresh_dir("tq-package-home");
  const std::string log = home + "/XDG_STATE_HOME/com.tessaro.dorvik/agent.log";
  WatcherStandIn watcher;
  NotificationsStandIn notifications;
  ASSERT_TRUE(watcher.owned());

  AgentProcess agent((root / "usr/bin/tessaro-dorvik").string(), home,
                     {"https_proxy=http://127.0.0.1:9", "all_proxy=http://127.0.0.1:9", "no_proxy="});
  const std::string pid = agent.pid();
  ASSERT_FALSE(pid.empty()) << agent.output();
  EXPECT_EQ(fs::read_symlink("/proc/" + pid + "/exe"), libdir / "tessaro-dorvik");

  ASSERT_TRUE(spin_until([&] { return !watcher.registrations().empty(); }))
      << "no status item\n" << agent.output() << read_all(log);
  const std::string service = watcher.registrations()[0].sender;
  const auto window = wait_window("Tessaro Dorvik", 460, 640);
  ASSERT_TRUE(window) << "no sign-in window\n" << agent.output() << read_all(log);

  const auto windows = children_named(pid, "tessaro-dorvik-w");
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(fs::read_symlink("/proc/" + windows[0] + "/exe"), libdir / "tessaro-dorvik-windows");
  // GTK alone draws one colour; the page brings text and the mark.
  const std::string shot = screenshot_path(TQ_SCREENSHOT_DIR, "package-sign-in.png");
  EXPECT_TRUE(spin_until([&] { return save_settled_screenshot(*window, shot) && colours(shot) > 16; }))
      << "the page never drew\n" << read_all(log);
  EXPECT_NE(read_all(log).find("the page runs"), std::string::npos) << read_all(log);

  ASSERT_TRUE(click(service, menu_layout(service), "Quit Tessaro Dorvik"));
  EXPECT_EQ(agent.wait_exit(), 0) << agent.output();
  EXPECT_EQ(read_all(log).find("[ERROR]"), std::string::npos) << read_all(log);
}

}  // namespace
}  // namespace tq::session
