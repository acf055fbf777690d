#include "activity/activity.h"

#include <algorithm>

#include "util/duration_format.h"
#include "util/periodic.h"
#include "util/rfc3339.h"

namespace tq {
namespace {

uint32_t cap_events(uint64_t n) { return static_cast<uint32_t>(std::min<uint64_t>(n, kMaxEventsPerTick)); }

// Seconds to whole milliseconds, truncated; a broken reading (negative, NaN, absurd)
// must not overflow the arithmetic on server times.
int64_t seconds_to_ms(double s) {
  if (!(s > 0)) return 0;
  return static_cast<int64_t>(std::min(s, 1e12) * 1000.0);
}

// Milliseconds from `server_ms` to the next whole second after it, in (0, 1000].
int64_t ms_to_next_second(int64_t server_ms) { return 1000 - floor_mod(server_ms, 1000); }

}  // namespace

bool Activity::tick(std::stop_token stop, const std::function<void()>& before_wait) {
  if (!store_.running()) return false;
  const uint64_t tick = ticks_.fetch_add(1, std::memory_order_relaxed) + 1;

  uint64_t epoch = 0;
  {
    std::lock_guard lk(m_);
    epoch = epoch_;
  }
  const InputCounters now = input_.counters();
  const std::optional<double> since_input = input_.seconds_since_last_input();
  const uint32_t clicks =
      static_cast<uint32_t>(now.left_mouse_down + now.right_mouse_down + now.other_mouse_down);

  {
    std::lock_guard lk(m_);
    // A reset since the counters were read: this second belongs to no entry.
    if (epoch != epoch_) return true;
    uint32_t keys = 0;
    uint32_t mouse = 0;
    if (baseline_.present) {
      keys = cap_events(static_cast<uint32_t>(now.key_down - baseline_.keys));
      // Differences wrap like the counters; the +1 for movement is added outside the
      // wrap so it cannot turn a full count into zero.
      uint64_t m = static_cast<uint32_t>(static_cast<uint32_t>(clicks + now.scroll_wheel) -
                                         static_cast<uint32_t>(baseline_.clicks + baseline_.scrolls));
      if (now.mouse_moved != baseline_.moves) m += 1;
      mouse = cap_events(m);
    }
    baseline_ = Baseline{true, now.key_down, clicks, now.scroll_wheel, now.mouse_moved};
    accum_.keyboard_count += keys;
    accum_.mouse_count += mouse;
    // An unknown idle time counts nothing as active without counted input.
    if ((since_input && *since_input < 1.0) || keys != 0 || mouse != 0)
      ++accum_.active_seconds;
    else
      ++accum_.idle_seconds;
  }

  if (tick % kFrontAppEveryTicks == 0) {
    if (std::optional<std::string> app = input_.front_app()) {
      std::lock_guard lk(m_);
      if (epoch == epoch_) accum_.app_seconds[*app] += static_cast<uint32_t>(kFrontAppEveryTicks);
    }
  }

  if (since_input) check_idle(*since_input);
  request_screen_permission_once(stop, before_wait);
  return true;
}

void Activity::check_idle(double since_input) {
  // The entry may have stopped since the tick began.
  const std::optional<RunningInfo> running = store_.running();
  if (!running) {
    std::lock_guard lk(idle_m_);
    idle_ = false;
    return;
  }
  const int64_t now_ms = clock_.now_ms() + store_.server_offset_ms();
  const int64_t input_ago_ms = seconds_to_ms(since_input);
  const double threshold_s =
      static_cast<double>(store_.project_rules(running->project_id).idle_prompt_minutes) * 60.0;

  if (threshold_s > 0 && since_input >= threshold_s) {
    std::lock_guard lk(idle_m_);
    if (!idle_) {
      idle_ = true;
      idle_since_ms_ = now_ms - input_ago_ms;
    }
    return;
  }
  if (!(since_input < kReturnSeconds)) return;  // still away, below the threshold

  int64_t since_ms = 0;
  {
    std::lock_guard lk(idle_m_);
    if (!idle_) return;
    idle_ = false;
    since_ms = idle_since_ms_;
  }
  // The user is back: only the part of the span inside the entry counts.
  const int64_t end_ms = now_ms - input_ago_ms;
  const int64_t start_ms = std::max(since_ms, running->started_at_ms);
  if (end_ms - start_ms < kMinIdleSpanMs) return;

  store_.idle_detected(PendingIdle{running->entry_id, start_ms, end_ms});
}

void Activity::request_screen_permission_once(std::stop_token stop, const std::function<void()>& before_wait) {
  if (permission_requested_.load(std::memory_order_relaxed)) return;
  ScreenSource& screen = screen_;
  if (screen.preflight()) return;
  if (permission_requested_.exchange(true)) return;

  // The request may block while the system shows its prompt; it runs on its own thread
  // and this one waits through the clock, holding no lock.
  std::atomic<bool> done = false;
  if (before_wait) before_wait();
  {
    std::jthread asker = clock_.spawn([&](std::stop_token) {
      screen.request_access();
      done = true;
      clock_.notify();
    });
    clock_.wait([&] { return done.load(); }, stop);
  }  // joins: the request cannot be interrupted
  store_.screen_permission_changed(screen.preflight());
}

Heartbeat Activity::take_sample(const std::string& entry_id) {
  Accumulator taken;
  {
    std::lock_guard lk(m_);
    taken = std::move(accum_);
    accum_ = Accumulator{};
  }
  Heartbeat h;
  h.entry_id = entry_id;
  h.client_time = format_rfc3339(clock_.now());
  h.keyboard_count = taken.keyboard_count;
  h.mouse_count = taken.mouse_count;
  h.active_seconds = std::min(taken.active_seconds, kMaxSampleSeconds);
  h.idle_seconds = std::min(taken.idle_seconds, kMaxSampleSeconds);
  const auto top = std::max_element(taken.app_seconds.begin(), taken.app_seconds.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; });
  if (top != taken.app_seconds.end()) h.top_app = top->first;
  return h;
}

void Activity::reset() {
  std::lock_guard lk(m_);
  accum_ = Accumulator{};
  baseline_.present = false;
  ++epoch_;
}

bool Activity::idle() const {
  std::lock_guard lk(idle_m_);
  return idle_;
}

bool Activity::wait_for_entry(std::stop_token stop) {
  return clock_.wait([this] { return store_.running().has_value(); }, stop);
}

void run_activity_task(Activity& activity, Clock& clock, std::stop_token stop, const TickRider& rider) {
  activity.restart_tick_count();
  // Where the next tick falls: on a whole second of server time, where the status item's
  // time changes, at least `gap` from now.
  const auto grid_from = [&](Millis gap) {
    const int64_t server_ms = clock.now_ms() + activity.server_offset_ms() + gap.count();
    return clock.mono_now() + gap + Millis(ms_to_next_second(server_ms));
  };
  struct Carry {
    const TickRider& rider;
    bool on = false;
    void set(bool v) {
      if (v != on && rider.carrying) rider.carrying(v);
      on = v;
    }
    ~Carry() { set(false); }
  } carry{rider};
  // The tick lets the rider go for its one wait; it is taken up again once the tick ends.
  const std::function<void()> let_go = [&] { carry.set(false); };
  const auto ticked = [&] {
    carry.set(true);
    if (rider.after_tick) rider.after_tick();
  };
  // The task's first tick comes at once, its grid half a second or more later.
  if (stop.stop_requested()) return;
  std::optional<MonoTime> first;
  if (activity.tick(stop, let_go)) {
    ticked();
    first = grid_from(Millis(500));
  }
  while (true) {
    if (first) {
      PeriodicTimer timer(clock, Seconds(1), MissedTick::kSkip, *first);
      while (true) {
        if (!timer.tick(stop)) return;
        if (!activity.tick(stop, let_go)) break;
        ticked();
      }
      carry.set(false);
    }
    // No entry, nothing to count: the task sleeps until one runs rather than waking every
    // second to find none.
    if (!activity.wait_for_entry(stop)) return;
    first = grid_from(Millis(0));
  }
}

}  // namespace tq
