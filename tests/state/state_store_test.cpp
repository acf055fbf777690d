#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "state/state_store.h"
#include "util/virtual_clock.h"

namespace tq {
namespace {

Snapshot loading() {
  Snapshot s;
  s.phase = Phase::kLoading;
  return s;
}

SessionData session(FoundEntry entry = {}) {
  SessionData d;
  d.user.id = "u1";
  d.projects.push_back(Project{"p1", "Website", std::nullopt, false, ProjectRules{false, true, 0, 10}});
  d.today_seconds = 60;
  d.week_seconds = 60;
  d.entry = std::move(entry);
  return d;
}

// A store whose sink records every state with its transition.
struct Recorded {
  Recorded() {
    store.set_sink([this](const Snapshot& s, Transition t) {
      std::lock_guard lk(m);
      states.push_back(s);
      transitions.push_back(t);
    });
  }
  std::vector<Snapshot> seen() {
    std::lock_guard lk(m);
    return states;
  }
  std::vector<Transition> names() {
    std::lock_guard lk(m);
    return transitions;
  }
  StateStore store{loading(), [] { return int64_t{42}; }};
  std::mutex m;
  std::vector<Snapshot> states;
  std::vector<Transition> transitions;
};

TEST(StateStore, EachTransitionDeliversTheWholeStateWithItsName) {
  Recorded r;
  StateStore& s = r.store;
  ASSERT_TRUE(s.session_loaded(s.generation(), session()));
  ASSERT_TRUE(s.entry_started(s.generation(), RunningInfo{"e1", "p1", "Website", 1000}));
  s.connection_changed(true);  // no change: nothing delivered
  s.connection_changed(false);
  ASSERT_TRUE(s.entry_stopped(s.generation(), "e1", std::string("The timer was stopped."), true));

  EXPECT_EQ(r.names(), (std::vector<Transition>{Transition::kSessionLoaded, Transition::kEntryStarted,
                                                Transition::kConnectionChanged, Transition::kEntryStopped}));
  const auto states = r.seen();
  EXPECT_EQ(states[0].phase, Phase::kReady);
  EXPECT_EQ(states[0].server_offset_ms, 42);
  EXPECT_EQ(states[1].phase, Phase::kRunning);
  EXPECT_EQ(states.back().phase, Phase::kReady);
  EXPECT_FALSE(states.back().running);
  EXPECT_TRUE(states.back().online);
  EXPECT_EQ(states.back().notice, "The timer was stopped.");
  EXPECT_EQ(s.project_rules("p1"), (ProjectRules{false, true, 0, 10}));
  EXPECT_EQ(s.project_rules("other"), ProjectRules{});
}

TEST(StateStore, TransitionsThatDoNotFitTheStateChangeNothing) {
  Recorded r;
  StateStore& s = r.store;
  EXPECT_FALSE(s.entry_started(s.generation(), RunningInfo{"e1", "p1", "", 0}));  // still loading
  EXPECT_FALSE(s.idle_detected(PendingIdle{"e1", 0, 60'000}));                     // nothing runs
  ASSERT_TRUE(s.session_loaded(s.generation(), session(RunningInfo{"e1", "p1", "", 0})));
  EXPECT_FALSE(s.entry_stopped(s.generation(), "e-other", std::nullopt));  // another entry runs by now
  EXPECT_FALSE(s.idle_resolved(PendingIdle{"e1", 0, 1}));                  // nothing pending
  // A session in use is never loaded over: a late start-up refresh would otherwise turn the
  // timer the user just started into a recovery offer.
  EXPECT_FALSE(s.session_loaded(s.generation(), session(RecoveryInfo{"e1", "Website", 0, 60, true})));
  EXPECT_EQ(s.phase(), Phase::kRunning);
  EXPECT_FALSE(s.recovery());
  EXPECT_EQ(r.seen().size(), 1u);
}

TEST(StateStore, AnswersOfAnEndedSessionAreDropped) {
  Recorded r;
  StateStore& s = r.store;
  ASSERT_TRUE(s.session_loaded(s.generation(), session()));
  const Generation asked = s.generation();
  s.signed_out(std::nullopt);
  EXPECT_FALSE(s.totals_loaded(asked, s.next_totals_request(), 999, 999, 5));
  EXPECT_FALSE(s.projects_loaded(asked, {}));
  EXPECT_FALSE(s.shot_recorded(asked, LastShot{"s1", 1, "uploaded", std::nullopt}));

  // Someone signs in again; the first session's answers still change nothing: its totals,
  // a sync's verdict, or the end of its session (a renewal refused late).
  const Generation next = s.new_session();
  EXPECT_NE(next, asked);
  ASSERT_TRUE(s.session_loaded(next, session()));
  EXPECT_FALSE(s.totals_loaded(asked, s.next_totals_request(), 999, 999, 5));
  EXPECT_FALSE(s.notice_for(asked, "Synced 0 offline minute(s); ..."));
  EXPECT_FALSE(s.session_ended(asked, "Your session has ended. Sign in again."));
  EXPECT_EQ(s.phase(), Phase::kReady);
  EXPECT_FALSE(s.snapshot().notice);
  EXPECT_TRUE(s.totals_loaded(next, s.next_totals_request(), 120, 240, 5));
  EXPECT_EQ(s.snapshot().today_seconds, 120);
  EXPECT_EQ(s.user_id(), "u1");
  EXPECT_TRUE(s.session_ended(next, "Your session has ended. Sign in again."));
  EXPECT_EQ(s.phase(), Phase::kSignedOut);
  EXPECT_FALSE(s.user_id());
}

// Two answers of one session overtaking each other: the one asked later stands.
TEST(StateStore, AnOlderTotalsAnswerOrQueueCountNeverReplacesANewerOne) {
  Recorded r;
  StateStore& s = r.store;
  ASSERT_TRUE(s.session_loaded(s.generation(), session()));
  const Generation g = s.generation();
  const uint64_t first = s.next_totals_request();
  const uint64_t second = s.next_totals_request();
  EXPECT_TRUE(s.totals_loaded(g, second, 300, 600, 5));
  EXPECT_FALSE(s.totals_loaded(g, first, 100, 200, 5));
  EXPECT_EQ(s.snapshot().today_seconds, 300);

  s.manual_queue_changed(0, 2);  // the flush that emptied the queue
  s.manual_queue_changed(1, 1);  // the add that queued one, published late
  EXPECT_EQ(s.snapshot().queued_manual, 0u);
  s.manual_queue_changed(1, 3);
  EXPECT_EQ(s.snapshot().queued_manual, 1u);
}

// Signing out forgets the whole session: an undecided idle span would keep the status item
// on "attention" and be put to the next person who signs in, and the last screenshot is
// someone else's.
TEST(StateStore, SignOutForgetsTheSessionIncludingIdleSpanAndLastShot) {
  Recorded r;
  StateStore& s = r.store;
  ASSERT_TRUE(s.session_loaded(s.generation(), session(RunningInfo{"e1", "p1", "", 0})));
  ASSERT_TRUE(s.idle_detected(PendingIdle{"e1", 0, 120'000}));
  ASSERT_TRUE(s.shot_recorded(s.generation(), LastShot{"s1", 1, "uploaded", 300'001}));
  s.signed_out(std::string("Your session has ended. Sign in again."));

  const Snapshot after = s.snapshot();
  EXPECT_EQ(after.phase, Phase::kSignedOut);
  EXPECT_FALSE(after.pending_idle);
  EXPECT_FALSE(after.last_shot);
  EXPECT_FALSE(after.running);
  EXPECT_FALSE(after.user);
  EXPECT_TRUE(after.projects.empty());
  EXPECT_EQ(after.today_seconds, 0);
  EXPECT_EQ(after.notice, "Your session has ended. Sign in again.");
}

TEST(StateStore, NewestSettingsWinWhateverOrderTheyArriveIn) {
  Recorded r;
  Settings older, newer;
  older.menu_bar_seconds = false;
  newer.menu_bar_seconds = true;
  newer.show_zero_when_stopped = true;
  r.store.settings_changed(newer, 2);
  r.store.settings_changed(older, 1);  // overtaken on its way
  EXPECT_EQ(r.store.snapshot().settings, newer);
  EXPECT_EQ(r.seen().size(), 1u);
}

// Two transitions race while the first thread is still in the sink: the later state must
// reach the sink last (the page keeps what came last).
TEST(StateStore, RacingTransitionsReachTheSinkInTheirOrder) {
  VirtualClock clock(0);
  std::atomic<bool> first_in_sink = false, release = false;
  std::mutex m;
  std::vector<std::string> seen;
  StateStore store(loading(), [] { return int64_t{0}; });
  store.set_sink([&](const Snapshot& s, Transition) {
    if (s.notice == "first") {
      first_in_sink = true;
      clock.notify();
      clock.wait([&] { return release.load(); }, std::stop_token{}, std::nullopt);
    }
    std::lock_guard lk(m);
    seen.push_back(s.notice.value_or(""));
  });
  std::thread a([&] { store.notice_changed("first"); });
  clock.wait([&] { return first_in_sink.load(); }, std::stop_token{}, std::nullopt);
  std::thread b([&] { store.notice_changed("second"); });  // the thread in the sink delivers it
  b.join();
  release = true;
  clock.notify();
  a.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
}

// The deliverer is parked right after it gave up the role, and another thread transitions
// then: that state must be delivered by its own thread at once. (If the role were given up
// only after the deliverer's last check, the new state would wait for some later
// transition, and the page and the status item would show a stale state until then.)
TEST(StateStore, AStateQueuedAsTheDelivererFinishesIsDeliveredAtOnce) {
  VirtualClock clock(0);
  std::atomic<int> handoffs = 0;
  std::atomic<bool> parked = false, release = false;
  std::mutex m;
  std::vector<std::string> seen;
  StateStore store(loading(), [] { return int64_t{0}; });
  store.set_sink([&](const Snapshot& s, Transition) {
    std::lock_guard lk(m);
    seen.push_back(s.notice.value_or(""));
  });
  store.set_handoff_hook([&] {
    if (++handoffs != 1) return;
    parked = true;
    clock.notify();
    clock.wait([&] { return release.load(); }, std::stop_token{}, std::nullopt);
  });
  std::thread a([&] { store.notice_changed("first"); });
  clock.wait([&] { return parked.load(); }, std::stop_token{}, std::nullopt);
  store.notice_changed("second");
  {
    std::lock_guard lk(m);
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
  }
  release = true;
  clock.notify();
  a.join();
}

TEST(StateStore, TheSinkRunsWithoutTheStateLockHeld) {
  // A sink that reads the store back would deadlock if it ran under the lock.
  StateStore store(loading(), [] { return int64_t{0}; });
  Phase seen = Phase::kRecovery;
  store.set_sink([&](const Snapshot&, Transition) { seen = store.phase(); });
  store.notice_changed("x");
  EXPECT_EQ(seen, Phase::kLoading);
}

TEST(StateStore, ConcurrentTransitionsEachDeliverACompleteRecord) {
  Recorded r;
  ASSERT_TRUE(r.store.session_loaded(r.store.generation(), session()));
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      for (int k = 1; k <= 100; ++k)
        r.store.totals_loaded(r.store.generation(), r.store.next_totals_request(), i * 1000 + k, i * 1000 + k, 0);
    });
  threads.clear();
  const auto e = r.seen();
  ASSERT_GE(e.size(), 2u);  // an answer overtaken by a newer one is dropped
  ASSERT_LE(e.size(), 401u);
  for (const auto& s : e) EXPECT_EQ(s.today_seconds, s.week_seconds);
}

}  // namespace
}  // namespace tq
