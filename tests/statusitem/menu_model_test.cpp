#include <gtest/gtest.h>

#include "statusitem/menu_model.h"
#include "statusitem/fixtures.h"

namespace tq {
namespace {

using test::describe;
using test::kNowMs;
using Lines = std::vector<std::string>;

TEST(TrayMenuTest, SignedOutOffersSignInTheUpdateAndQuitOnly) {
  Snapshot s;
  s.phase = Phase::kSignedOut;
  EXPECT_EQ(describe(build_menu(s, kNowMs)),
            (Lines{"sign_in: Sign in…", "---", "quit: Quit Tessaro Dorvik"}));
  s.update = UpdateInfo{"0.2.0", false};
  EXPECT_EQ(describe(build_menu(s, kNowMs)),
            (Lines{"sign_in: Sign in…", "---", "install_update: Restart to update to 0.2.0",
                   "quit: Quit Tessaro Dorvik"}));
  s.update->installing = true;
  EXPECT_EQ(describe(build_menu(s, kNowMs))[2], "install_update: Installing 0.2.0… [off]");
  // A package's copy is updated by the package manager: no restart to offer.
  s.update = UpdateInfo{"0.2.0", false, InstallManager::kPackage};
  EXPECT_EQ(describe(build_menu(s, kNowMs))[2], "noop: Version 0.2.0 comes with system updates [off]");
}

TEST(TrayMenuTest, LoadingShowsTheConnectionStateAsADisabledLine) {
  Snapshot s;  // loading, online, no user
  EXPECT_EQ(describe(build_menu(s, kNowMs)),
            (Lines{"noop: Connecting… [off]", "---", "quit: Quit Tessaro Dorvik"}));
  s.online = false;
  EXPECT_EQ(describe(build_menu(s, kNowMs)),
            (Lines{"noop: Offline — retrying… [off]", "---", "quit: Quit Tessaro Dorvik"}));
}

TEST(TrayMenuTest, PolicyToReviewOpensTheMainWindowAndKeepsSettingsAndSignOut) {
  Snapshot s = test::ready_snapshot();
  s.phase = Phase::kNeedsPolicy;
  EXPECT_EQ(describe(build_menu(s, kNowMs)),
            (Lines{"open_main: Review tracking policy…", "---", "open_settings: Settings…",
                   "sign_out: Sign out", "quit: Quit Tessaro Dorvik"}));
}

TEST(TrayMenuTest, ReadyMemberMenu) {
  EXPECT_EQ(describe(build_menu(test::ready_snapshot(), kNowMs)),
            (Lines{"start_menu: Start timer >",
                   "  start:p1: ★ Website",
                   "  start:p2: Backend",
                   "---",
                   "noop: Today 3:49  ·  This week 20:05 [off]",
                   "---",
                   "add_time: Add manual time…",
                   "edit_time: Edit time…",
                   "manage_projects: Projects…",
                   "open_dashboard: Open dashboard",
                   "---",
                   "open_settings: Settings…",
                   "sign_out: Sign out",
                   "quit: Quit Tessaro Dorvik"}));
}

TEST(TrayMenuTest, RunningAdminWithEverythingPending) {
  Snapshot s = test::running_snapshot();
  s.user->role = "admin";
  s.pending_idle = PendingIdle{"e1", kNowMs - 600'000, kNowMs - 60'000};
  s.screen_permission = false;
  s.queued_manual = 2;
  s.update = UpdateInfo{"0.2.0", false};
  s.totals_at_ms = kNowMs - 125'000;  // the totals move on by local time while running
  EXPECT_EQ(describe(build_menu(s, kNowMs)),
            (Lines{"idle_review: You were idle: keep or discard that time…",
                   "fix_permission: Screenshots paused: allow screen capture…",
                   "stop: Stop timer (1:30)",
                   "switch_menu: Switch project >",
                   "  switch:p1: ★ Website",
                   "---",
                   "noop: Today 3:51  ·  This week 20:07 [off]",
                   "---",
                   "add_time: Add manual time…",
                   "edit_time: Edit time…",
                   "projects_menu: Projects >",
                   "  new_project: New project…",
                   "  manage_projects: Manage projects…",
                   "  invite_user: Invite user…",
                   "noop: 2 manual entries waiting to sync [off]",
                   "open_dashboard: Open dashboard",
                   "---",
                   "install_update: Restart to update to 0.2.0",
                   "open_settings: Settings…",
                   "sign_out: Sign out",
                   "quit: Quit Tessaro Dorvik"}));
}

TEST(TrayMenuTest, ProjectEntriesFollowTheRole) {
  struct Case {
    std::optional<std::string> role;  // nullopt: no user
    Lines entries;
  };
  const Case cases[] = {
      {"admin", {"projects_menu: Projects >", "  new_project: New project…",
                 "  manage_projects: Manage projects…", "  invite_user: Invite user…"}},
      {"manager", {"projects_menu: Projects >", "  new_project: New project…",
                   "  manage_projects: Manage projects…"}},
      {"member", {"manage_projects: Projects…"}},
      {"owner", {"manage_projects: Projects…"}},
      {"Admin", {"manage_projects: Projects…"}},
      {std::nullopt, {"manage_projects: Projects…"}},
  };
  for (const Case& c : cases) {
    Snapshot s = test::ready_snapshot();
    if (c.role) {
      s.user->role = *c.role;
    } else {
      s.user.reset();
    }
    const Lines lines = describe(build_menu(s, kNowMs));
    const auto first = std::find(lines.begin(), lines.end(), "edit_time: Edit time…") + 1;
    const auto last = std::find(lines.begin(), lines.end(), "open_dashboard: Open dashboard");
    EXPECT_EQ(Lines(first, last), c.entries) << c.role.value_or("no user");
  }
}

TEST(TrayMenuTest, SwitchingIsDisabledWhenOnlyTheRunningProjectIsAssigned) {
  Snapshot s = test::running_snapshot();
  s.projects = {test::project("p2", "Backend")};
  const Menu menu = build_menu(s, kNowMs);
  EXPECT_EQ(describe({menu[1]}), (Lines{"switch_menu: Switch project [off] >",
                                        "  noop: No projects assigned [off]"}));
}

TEST(TrayMenuTest, StartingWithoutProjectsIsDisabled) {
  Snapshot s = test::ready_snapshot();
  s.projects.clear();
  EXPECT_EQ(describe({build_menu(s, kNowMs)[0]}),
            (Lines{"start_menu: Start timer [off] >", "  noop: No projects assigned [off]"}));
}

TEST(TrayMenuTest, RecoveryOffersResumeOnlyOnTheDeviceThatStartedIt) {
  Snapshot s = test::ready_snapshot();
  s.phase = Phase::kRecovery;
  s.recovery = RecoveryInfo{"e9", "Website", kNowMs - 3'600'000, 2 * 3600 + 5 * 60, false};
  Lines lines = describe(build_menu(s, kNowMs));
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3),
            (Lines{"noop: Timer left running: Website (2:05) [off]", "recovery_stop: Stop at last sync", "---"}));
  s.recovery->this_device = true;
  lines = describe(build_menu(s, kNowMs));
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 4),
            (Lines{"noop: Timer left running: Website (2:05) [off]", "recovery_resume: Resume timer",
                   "recovery_stop: Stop at last sync", "---"}));
  // Without the recovered entry the first block is empty and the totals line leads.
  s.recovery.reset();
  EXPECT_EQ(describe(build_menu(s, kNowMs))[1], "noop: Today 3:49  ·  This week 20:05 [off]");
}

TEST(TrayMenuTest, QueuedManualEntriesAreCounted) {
  Snapshot s = test::ready_snapshot();
  s.queued_manual = 1;
  const Lines one = describe(build_menu(s, kNowMs));
  EXPECT_NE(std::find(one.begin(), one.end(), "noop: 1 manual entry waiting to sync [off]"), one.end());
  s.queued_manual = 0;
  for (const std::string& line : describe(build_menu(s, kNowMs))) {
    EXPECT_EQ(line.find("waiting to sync"), std::string::npos);
  }
}

TEST(TrayMenuTest, RunningWithoutAnEntryStopsAtZeroAndSwitchesToAnyProject) {
  Snapshot s = test::running_snapshot();
  s.running.reset();
  const Lines lines = describe(build_menu(s, kNowMs));
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 4),
            (Lines{"stop: Stop timer (0:00)", "switch_menu: Switch project >", "  switch:p1: ★ Website",
                   "  switch:p2: Backend"}));
}

TEST(TrayTooltipTest, StatusByPhase) {
  struct Case {
    const char* name;
    std::function<void(Snapshot&)> change;
    std::string tooltip;
  };
  const Case cases[] = {
      {"loading", [](Snapshot& s) { s.phase = Phase::kLoading; }, "Tessaro Dorvik — Timer stopped"},
      {"signed out", [](Snapshot& s) { s.phase = Phase::kSignedOut; }, "Tessaro Dorvik — Signed out"},
      {"policy", [](Snapshot& s) { s.phase = Phase::kNeedsPolicy; },
       "Tessaro Dorvik — Review the tracking policy"},
      {"ready", [](Snapshot&) {}, "Tessaro Dorvik — Timer stopped"},
      {"ready offline", [](Snapshot& s) { s.online = false; }, "Tessaro Dorvik — Timer stopped · offline"},
      {"running", [](Snapshot& s) { s = test::running_snapshot(); },
       "Tessaro Dorvik — Tracking Backend · 1:30"},
      {"running offline", [](Snapshot& s) { s = test::running_snapshot(); s.online = false; },
       "Tessaro Dorvik — Tracking Backend · 1:30 · offline"},
      {"running, start ahead of server time",
       [](Snapshot& s) { s = test::running_snapshot(); s.running->started_at_ms = kNowMs + 60'000; },
       "Tessaro Dorvik — Tracking Backend · 0:00"},
      {"running without entry", [](Snapshot& s) { s = test::running_snapshot(); s.running.reset(); },
       "Tessaro Dorvik — Timer stopped"},
      {"recovery", [](Snapshot& s) { s.phase = Phase::kRecovery; }, "Tessaro Dorvik — A timer was left running"},
  };
  for (const Case& c : cases) {
    Snapshot s = test::ready_snapshot();
    c.change(s);
    EXPECT_EQ(tooltip_text(s, kNowMs), c.tooltip) << c.name;
  }
}

}  // namespace
}  // namespace tq
