#include <gtest/gtest.h>

#include <functional>

#include "statusitem/icon_state.h"
#include "statusitem/fixtures.h"

namespace tq {
namespace {

TEST(IconStateTest, FirstMatchingRuleWins) {
  struct Case {
    const char* name;
    std::function<void(Snapshot&)> change;
    IconState state;
  };
  const Case cases[] = {
      {"ready", [](Snapshot&) {}, IconState::kIdle},
      {"loading", [](Snapshot& s) { s.phase = Phase::kLoading; }, IconState::kIdle},
      {"signed out", [](Snapshot& s) { s.phase = Phase::kSignedOut; }, IconState::kIdle},
      {"running", [](Snapshot& s) { s = test::running_snapshot(); }, IconState::kRunning},
      {"running without screen permission",
       [](Snapshot& s) { s = test::running_snapshot(); s.screen_permission = false; }, IconState::kAttention},
      {"ready without screen permission", [](Snapshot& s) { s.screen_permission = false; }, IconState::kIdle},
      {"idle time pending", [](Snapshot& s) { s.pending_idle = PendingIdle{"e", 1, 2}; }, IconState::kAttention},
      {"recovery", [](Snapshot& s) { s.phase = Phase::kRecovery; }, IconState::kAttention},
      {"policy", [](Snapshot& s) { s.phase = Phase::kNeedsPolicy; }, IconState::kAttention},
      {"offline while running", [](Snapshot& s) { s = test::running_snapshot(); s.online = false; },
       IconState::kOffline},
      {"offline in recovery", [](Snapshot& s) { s.phase = Phase::kRecovery; s.online = false; },
       IconState::kOffline},
  };
  for (const Case& c : cases) {
    Snapshot s = test::ready_snapshot();
    c.change(s);
    EXPECT_EQ(icon_state(s), c.state) << c.name;
  }
}

}  // namespace
}  // namespace tq
