#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/announcement.h"

namespace tq {
namespace {

TEST(UpdateAnnouncement, AnnouncesEachOfferOnceUntilItIsInterrupted) {
  // Events: "0.2.0" a check offered that version, "none" a check or an installation
  // found nothing, "failed" an installation failed. Expected: the versions announced.
  struct Case {
    const char* what;
    std::vector<std::string> events;
    std::vector<std::string> announced;
  };
  const Case cases[] = {
      {"the same offer at every check", {"0.2.0", "0.2.0", "0.2.0"}, {"0.2.0"}},
      {"a newer offer", {"0.2.0", "0.2.1", "0.2.1"}, {"0.2.0", "0.2.1"}},
      {"back to an earlier offer", {"0.2.0", "0.2.1", "0.2.0"}, {"0.2.0", "0.2.1", "0.2.0"}},
      {"withdrawn, then offered again", {"0.2.0", "none", "0.2.0", "0.2.0"}, {"0.2.0", "0.2.0"}},
      {"a failed installation", {"0.2.0", "failed", "0.2.0", "0.2.0"}, {"0.2.0", "0.2.0"}},
      {"failed twice in a row", {"0.2.0", "failed", "failed", "0.2.0"}, {"0.2.0", "0.2.0"}},
      {"nothing before the first offer", {"none", "failed", "0.2.0"}, {"0.2.0"}},
      {"nothing ever offered", {"none", "none"}, {}},
  };
  for (const auto& c : cases) {
    UpdateAnnouncement a;
    std::vector<std::string> announced;
    for (const std::string& e : c.events) {
      if (e == "none") a.nothing_offered();
      else if (e == "failed") a.install_failed();
      else if (a.offered(e)) announced.push_back(e);
    }
    EXPECT_EQ(announced, c.announced) << c.what;
  }
}

}  // namespace
}  // namespace tq
