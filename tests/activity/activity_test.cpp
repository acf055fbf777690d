#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "activity/activity.h"
#include "support/tracker_fixture.h"

namespace tq {
namespace {

using test::kT0;

class ActivityTest : public ::testing::Test, public test::TrackerFixture {
 protected:
  void SetUp() override { make(); }
  void TearDown() override { task = {}; }

  // Puts an entry of project "p1" in the running state, its rules listing `idle_minutes`.
  void run_entry(int64_t started_at_ms, uint32_t idle_minutes = 5, std::string entry_id = "e1") {
    StateStore& store = tracker->store();
    if (store.phase() != Phase::kLoading) store.signed_out(std::nullopt);
    ProjectRules rules;
    rules.idle_prompt_minutes = idle_minutes;
    SessionData session;
    session.user.id = "u1";
    session.projects = {Project{"p1", "Website", std::nullopt, false, rules}};
    session.entry = RunningInfo{entry_id, "p1", "Website", started_at_ms};
    ASSERT_TRUE(store.session_loaded(store.generation(), std::move(session)));
    tracker->activity().reset();
  }
  void stop_entry() {
    StateStore& store = tracker->store();
    store.entry_stopped(store.generation(), store.running()->entry_id, std::nullopt);
  }
  size_t idle_transitions() {
    const auto t = transitions();
    return static_cast<size_t>(std::count(t.begin(), t.end(), Transition::kIdleDetected));
  }
  Activity& activity() { return tracker->activity(); }
  // One tick from the test thread, one second after the previous one.
  void tick_after_a_second() {
    clock.advance(Seconds(1));
    activity().tick();
  }
  // The "activity" task itself on virtual time.
  void start_task(const TickRider& rider = {}) {
    task = clock.spawn([this, rider](std::stop_token st) { run_activity_task(tracker->activity(), clock, st, rider); });
    clock.wait_idle();
  }
  std::optional<PendingIdle> pending() { return tracker->snapshot().pending_idle; }

  std::jthread task;
};

struct SecondCase {
  const char* name;
  std::function<void(FakeInputMonitor&)> during_second;
  uint32_t keyboard, mouse, active, idle;
};

TEST_F(ActivityTest, OneSecondOfInputCountsAsSpecified) {
  const std::vector<SecondCase> cases = {
      {"one key press", [](FakeInputMonitor& in) { in.press_keys(1); }, 1, 0, 1, 0},
      {"one left click", [](FakeInputMonitor& in) { in.click(1); }, 0, 1, 1, 0},
      {"right, other click and two scrolls",
       [](FakeInputMonitor& in) {
         in.right_click();
         in.other_click();
         in.scroll(2);
       },
       0, 4, 1, 0},
      {"mouse moved 40 times counts once", [](FakeInputMonitor& in) { in.move_mouse(40); }, 0, 1, 1, 0},
      {"a click and a move", [](FakeInputMonitor& in) {
         in.click();
         in.move_mouse(3);
       }, 0, 2, 1, 0},
      {"nothing, last input 1.5 s ago", [](FakeInputMonitor& in) { in.set_idle_seconds(1.5); }, 0, 0, 0, 1},
      {"nothing, last input 0.4 s ago", [](FakeInputMonitor& in) { in.set_idle_seconds(0.4); }, 0, 0, 1, 0},
      {"5000 keys in a second are capped", [](FakeInputMonitor& in) { in.press_keys(5000); }, 1000, 0, 1, 0},
      // A session that cannot tell the idle time: only counted input makes a second active.
      {"nothing, idle time unknown", [](FakeInputMonitor& in) { in.set_idle_unknown(true); }, 0, 0, 0, 1},
      {"one key press, idle time unknown", [](FakeInputMonitor& in) {
         in.set_idle_unknown(true);
         in.press_keys(1);
       }, 1, 0, 1, 0},
  };
  run_entry(kT0);
  for (const SecondCase& c : cases) {
    SCOPED_TRACE(c.name);
    input.set_idle_unknown(false);
    input.set_idle_seconds(30);
    tick_after_a_second();  // baseline
    activity().take_sample("e1");
    clock.advance(Seconds(1));
    c.during_second(input);
    activity().tick();
    const Heartbeat h = activity().take_sample("e1");
    EXPECT_EQ(h.keyboard_count, c.keyboard);
    EXPECT_EQ(h.mouse_count, c.mouse);
    EXPECT_EQ(h.active_seconds, c.active);
    EXPECT_EQ(h.idle_seconds, c.idle);
  }
}

TEST_F(ActivityTest, CountersThatWrapOrGoBackwards) {
  run_entry(kT0);
  input.set_counters(InputCounters{0xFFFF'FFFE, 0xFFFF'FFFF, 0, 0, 0, 7});
  tick_after_a_second();
  // Wrapping past 2^32 is an ordinary increase.
  input.set_counters(InputCounters{1, 1, 0, 0, 0, 7});
  tick_after_a_second();
  Heartbeat h = activity().take_sample("e1");
  EXPECT_EQ(h.keyboard_count, 3u);
  EXPECT_EQ(h.mouse_count, 2u);
  // A counter reset makes a huge wrapped difference: 1000 for that second.
  input.set_counters(InputCounters{0, 0, 0, 0, 0, 6});
  tick_after_a_second();
  h = activity().take_sample("e1");
  EXPECT_EQ(h.keyboard_count, 1000u);
  EXPECT_EQ(h.mouse_count, 1000u);
  // Clicks one below the baseline while the mouse moved: still capped, not wrapped to 0.
  input.set_counters(InputCounters{0, 0xFFFF'FFFF, 0, 0, 0, 9});
  tick_after_a_second();
  EXPECT_EQ(activity().take_sample("e1").mouse_count, 1000u);
}

TEST_F(ActivityTest, FirstTickAfterAStartCountsNothing) {
  run_entry(kT0);
  input.set_idle_seconds(0);
  tick_after_a_second();
  input.press_keys(200);
  input.click(30);
  input.move_mouse();
  run_entry(kT0 + 5000, 5, "e2");  // a new start resets the activity state
  input.press_keys(5);  // just before the first tick of the new entry
  activity().tick();
  Heartbeat h = activity().take_sample("e2");
  EXPECT_EQ(h.keyboard_count, 0u);
  EXPECT_EQ(h.mouse_count, 0u);
  EXPECT_EQ(h.active_seconds, 1u);
  input.press_keys(1);
  tick_after_a_second();
  EXPECT_EQ(activity().take_sample("e2").keyboard_count, 1u);
}

TEST_F(ActivityTest, NothingHappensWhileNoEntryRuns) {
  input.press_keys(3);
  screen.permission = false;
  for (int i = 0; i < 10; ++i) tick_after_a_second();
  EXPECT_EQ(activity().tick_count(), 0u);
  EXPECT_EQ(input.front_app_queries(), 0);
  EXPECT_EQ(screen.requests, 0);
  const Heartbeat h = activity().take_sample("e1");
  EXPECT_EQ(h.active_seconds + h.idle_seconds, 0u);
}

TEST_F(ActivityTest, FrontAppEveryFifthTickAndTopAppOfTheSample) {
  run_entry(kT0);
  input.set_front_app("Editor");
  for (int i = 0; i < 10; ++i) tick_after_a_second();
  input.set_front_app("Browser");
  for (int i = 0; i < 5; ++i) tick_after_a_second();
  EXPECT_EQ(input.front_app_queries(), 3);
  EXPECT_EQ(activity().take_sample("e1").top_app, "Editor");

  // No front application known: no top app; an emptied map starts again.
  input.set_front_app(std::nullopt);
  for (int i = 0; i < 5; ++i) tick_after_a_second();
  EXPECT_EQ(activity().take_sample("e1").top_app, std::nullopt);
  input.set_front_app("Browser");
  for (int i = 0; i < 5; ++i) tick_after_a_second();
  EXPECT_EQ(activity().take_sample("e1").top_app, "Browser");
}

TEST_F(ActivityTest, SampleCapsSecondsAt600AndEmptiesTheAccumulator) {
  run_entry(kT0);
  input.set_idle_seconds(0);
  tick_after_a_second();
  for (int i = 0; i < 700; ++i) {
    input.press_keys();
    tick_after_a_second();
  }
  Heartbeat h = activity().take_sample("e1");
  EXPECT_EQ(h.entry_id, "e1");
  EXPECT_EQ(h.active_seconds, 600u);
  EXPECT_EQ(h.keyboard_count, 700u);
  EXPECT_EQ(h.client_time, "2024-05-01T10:11:41+00:00");

  input.set_idle_seconds(5);
  for (int i = 0; i < 650; ++i) tick_after_a_second();
  h = activity().take_sample("e1");
  EXPECT_EQ(h.idle_seconds, 600u);
  EXPECT_EQ(h.active_seconds, 0u);
  EXPECT_EQ(h.keyboard_count, 0u);

  // The baseline survives the sample: the next key is counted, not swallowed.
  input.press_keys();
  tick_after_a_second();
  EXPECT_EQ(activity().take_sample("e1").keyboard_count, 1u);
}

TEST_F(ActivityTest, SixMinutesAwayWithAFiveMinuteThresholdIsAnIdleSpan) {
  run_entry(kT0 - 600'000);
  input.press_keys();  // last input before leaving, at kT0
  start_task();
  clock.advance(Seconds(299));
  EXPECT_FALSE(activity().idle());
  clock.advance(Seconds(1));
  EXPECT_TRUE(activity().idle());
  clock.advance(Seconds(60));
  EXPECT_FALSE(pending());
  input.press_keys();  // back at kT0 + 360 s; the tick at 361 s sees it 1 s old
  clock.advance(Seconds(1));
  EXPECT_FALSE(activity().idle());
  EXPECT_EQ(pending(), (PendingIdle{"e1", kT0, kT0 + 360'000}));
  EXPECT_EQ(idle_transitions(), 1u);  // the app asks the user from there
  ASSERT_FALSE(emitted().empty());
  EXPECT_EQ(emitted().back().pending_idle, pending());

  // A later span replaces the one not yet resolved.
  clock.advance(Seconds(400));
  input.press_keys();
  clock.advance(Seconds(1));
  EXPECT_EQ(pending(), (PendingIdle{"e1", kT0 + 360'000, kT0 + 761'000}));
  EXPECT_EQ(idle_transitions(), 2u);
}

// The reported fault: a session that cannot tell the idle time (Wayland without an idle
// source) sent minutes without input as active seconds and could never prompt.
TEST_F(ActivityTest, UnknownIdleTimeCountsSecondsWithoutInputAsIdleAndRecordsNoSpan) {
  run_entry(kT0 - 600'000, 1);
  input.set_idle_unknown(true);
  start_task();
  clock.advance(Seconds(149));  // two and a half minutes untouched, one tick at the start
  Heartbeat h = activity().take_sample("e1");
  EXPECT_EQ(h.active_seconds, 0u);
  EXPECT_EQ(h.idle_seconds, 150u);
  EXPECT_FALSE(activity().idle());

  input.press_keys(3);  // counted input still shows the user at work
  clock.advance(Seconds(1));
  h = activity().take_sample("e1");
  EXPECT_EQ(h.keyboard_count, 3u);
  EXPECT_EQ(h.active_seconds, 1u);
  clock.advance(Seconds(600));
  EXPECT_FALSE(pending());  // no threshold can be measured, so no span is guessed
  EXPECT_TRUE(notifier.shown().empty());
  EXPECT_TRUE(opened_views().empty());

  // Once the session can tell again, idle detection works from what it says.
  input.set_idle_unknown(false);
  input.set_idle_seconds(120);
  clock.advance(Seconds(1));
  EXPECT_TRUE(activity().idle());
  input.press_keys();
  clock.advance(Seconds(1));
  EXPECT_TRUE(pending());
}

struct SpanCase {
  const char* name;
  int64_t started_after_s;  // entry start, relative to the last input before leaving
  uint32_t idle_minutes;
  int away_s;
  std::optional<std::pair<int64_t, int64_t>> span_s;  // recorded span, relative
};

TEST_F(ActivityTest, IdleSpansAreCutAtTheEntryStartAndShortOnesForgotten) {
  const std::vector<SpanCase> cases = {
      {"cut at the entry's start", 30, 5, 400, std::pair<int64_t, int64_t>{30, 400}},
      {"less than a minute left after the cut", 350, 5, 400, std::nullopt},
      {"away shorter than the threshold", -60, 5, 240, std::nullopt},
      {"threshold 0 switches idle detection off", -60, 0, 900, std::nullopt},
      {"threshold of one minute", -60, 1, 61, std::pair<int64_t, int64_t>{0, 61}},
  };
  for (const SpanCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (auto p = pending()) tracker->store().idle_resolved(*p);
    const int64_t left_ms = clock.now_ms();
    input.press_keys();
    run_entry(left_ms + c.started_after_s * 1000, c.idle_minutes);
    start_task();
    clock.advance(Seconds(c.away_s - 1));
    if (c.idle_minutes == 0) {
      EXPECT_FALSE(activity().idle());
    }
    input.press_keys();  // back; the next tick sees the input 1 s old
    clock.advance(Seconds(1));
    if (c.span_s) {
      EXPECT_EQ(pending(), (PendingIdle{"e1", left_ms + c.span_s->first * 1000,
                                        left_ms + c.span_s->second * 1000 - 1000}));
    } else {
      EXPECT_FALSE(pending());
    }
    EXPECT_FALSE(activity().idle());
    task = {};
  }
}

// The status item's second rides on the tick: carried from the first tick of an entry to
// its end, let go while the permission request waits and when the task ends.
TEST_F(ActivityTest, TheRiderIsCarriedWhileAnEntryTicks) {
  std::mutex m;
  std::vector<std::string> calls;
  const auto record = [&](std::string c) {
    std::lock_guard lk(m);
    calls.push_back(std::move(c));
  };
  const auto take = [&] {
    std::lock_guard lk(m);
    return std::exchange(calls, {});
  };
  const TickRider rider{[&](bool on) { record((on ? "on@" : "off@") + std::to_string(screen.requests)); },
                        [&] { record("tick"); }};
  using V = std::vector<std::string>;
  run_entry(kT0);
  start_task(rider);
  clock.advance(Millis(1500));
  EXPECT_EQ(take(), (V{"on@0", "tick", "tick"}));

  // Screen capture withdrawn: the request waits with the rider let go.
  screen.permission = false;
  clock.advance(Seconds(1));
  EXPECT_EQ(take(), (V{"off@0", "on@1", "tick"}));

  stop_entry();
  clock.advance(Seconds(3));
  EXPECT_EQ(take(), (V{"off@1"}));

  run_entry(kT0);
  clock.advance(Seconds(1));
  EXPECT_EQ(take(), (V{"on@1", "tick"}));
  task = {};
  EXPECT_EQ(take(), (V{"off@1"}));
}

struct PermissionCase {
  const char* name;
  bool allowed_at_start;
  bool granted;
  int requests;
  bool permission_after;
};

TEST_F(ActivityTest, ScreenRecordingPermissionIsRequestedAtMostOncePerProcess) {
  const std::vector<PermissionCase> cases = {
      {"already allowed: never asked", true, true, 0, true},
      {"granted when asked", false, true, 1, true},
      {"refused when asked: not asked again", false, false, 1, false},
  };
  for (const PermissionCase& c : cases) {
    SCOPED_TRACE(c.name);
    screen.permission = c.allowed_at_start;
    screen.grant_on_request = c.granted;
    screen.requests = 0;
    make();
    run_entry(kT0);
    clear_emitted();
    start_task();
    clock.advance(Seconds(5));
    EXPECT_EQ(screen.requests, c.requests);
    EXPECT_EQ(tracker->snapshot().screen_permission, c.permission_after);
    // The snapshot changes (and emits) only when the answer differs from the start.
    EXPECT_EQ(emitted().size(), c.allowed_at_start != c.permission_after ? 1u : 0u);
    task = {};
  }
}

TEST_F(ActivityTest, TaskSkipsMissedTicksAndSleepsWhileNoEntryRuns) {
  run_entry(kT0);
  input.set_idle_seconds(10);
  start_task();  // first tick at once
  clock.advance(Millis(2500));  // ticks at 1 s and 2 s
  EXPECT_EQ(activity().tick_count(), 3u);
  clock.suspend(Seconds(30));  // one tick on waking, none replayed
  EXPECT_EQ(activity().tick_count(), 4u);
  clock.advance(Seconds(1));  // back on the whole-second grid: 33 s
  EXPECT_EQ(activity().tick_count(), 5u);
  const Heartbeat h = activity().take_sample("e1");
  EXPECT_EQ(h.active_seconds + h.idle_seconds, 5u);

  // Stopping the entry stops the counting, and the task sleeps with no deadline at all.
  stop_entry();
  clock.advance(Seconds(3));
  EXPECT_EQ(activity().tick_count(), 5u);
  EXPECT_FALSE(clock.advance_to_next());
  // The next entry is first ticked at the next whole second, not at its start:
  // a tick there would count a second it never had.
  clock.advance(Millis(400));  // 36.9 s
  run_entry(kT0);
  clock.wait_idle();
  EXPECT_EQ(activity().tick_count(), 5u);
  clock.advance(Millis(99));
  EXPECT_EQ(activity().tick_count(), 5u);
  clock.advance(Millis(1));  // 37 s
  EXPECT_EQ(activity().tick_count(), 6u);
  clock.advance(Millis(1000));
  EXPECT_EQ(activity().tick_count(), 7u);

  // The counter starts at 0 with a new task.
  task = {};
  run_entry(kT0);
  start_task();
  EXPECT_EQ(activity().tick_count(), 1u);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// A tick reads the counters, and before it adds them up the entry stops and the next one
// starts (which resets the activity). That second belongs to neither entry: nothing of it
// may reach the next entry's first heartbeat.
TEST_F(ActivityTest, ATickOverlappingAResetAddsNothing) {
  run_entry(kT0);
  input.press_keys();
  tick_after_a_second();  // sets the baseline
  std::atomic<bool> parked = false, release = false;
  input.set_after_counters([&] {
    parked = true;
    clock.notify();
    clock.wait([&] { return release.load(); }, std::stop_token{}, std::nullopt);
  });
  input.press_keys(3);
  std::jthread ticking = clock.spawn([&](std::stop_token) { activity().tick(); });
  clock.wait([&] { return parked.load(); }, std::stop_token{}, std::nullopt);
  input.set_after_counters(nullptr);
  activity().reset();  // the next entry starts here
  release = true;
  clock.notify();
  ticking.join();

  const Heartbeat h = activity().take_sample("e2");
  EXPECT_EQ(h.keyboard_count, 0u);
  EXPECT_EQ(h.active_seconds, 0u);
  EXPECT_EQ(h.idle_seconds, 0u);
}

}  // namespace
}  // namespace tq
