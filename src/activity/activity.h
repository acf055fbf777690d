#pragma once
// Activity measurement and idle detection while an entry runs. Once a second the tick
// turns the input counters into key and mouse counts and an active or idle second,
// credits the front application every fifth second, and watches for idle spans; the
// heartbeat takes what accumulated as one sample.
//
// Locks: `m_` (the baseline and the accumulator together) and `idle_m_` are short-held,
// one at a time, and never held across a call into the state store, the platform or the
// clock. A reset starts a new epoch: a tick that read the counters before it adds
// nothing, so no count of one entry reaches the next entry's heartbeat.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "api/records.h"
#include "platform/input_monitor.h"
#include "platform/screen_source.h"
#include "state/state_store.h"
#include "util/clock.h"

namespace tq {

// Counts at or above this in one second are taken as this (a counter that was reset or
// went backwards yields a huge wrapped difference).
inline constexpr uint32_t kMaxEventsPerTick = 1000;
// Active and idle seconds reported in one sample are capped at this.
inline constexpr uint32_t kMaxSampleSeconds = 600;
// Idle spans shorter than this are forgotten.
inline constexpr int64_t kMinIdleSpanMs = 60'000;
// Input more recent than this ends an idle span.
inline constexpr double kReturnSeconds = 2.0;
// The front application is asked for every this many ticks and credited as many seconds.
inline constexpr uint64_t kFrontAppEveryTicks = 5;

// Work that rides on the activity task's wake-up while an entry runs (the status item's
// second), so that a running timer costs one wake a second, not two.
struct TickRider {
  // True once the ticks begin; false when they end or pause for a wait (the permission
  // request, until that tick ends), so that the rider's own task takes over meanwhile.
  std::function<void(bool)> carrying;
  std::function<void()> after_tick;
};

class Activity {
 public:
  // The services outlive the object.
  Activity(InputMonitor& input, Clock& clock, StateStore& store, ScreenSource& screen)
      : input_(input), clock_(clock), store_(store), screen_(screen) {}
  Activity(const Activity&) = delete;
  Activity& operator=(const Activity&) = delete;

  // One activity tick; does nothing and returns false while no entry runs. `stop` cuts
  // short the one wait it may do (the screen-recording permission request), before which
  // `before_wait` is called.
  // REQUIRES: called from one thread at a time.
  bool tick(std::stop_token stop = {}, const std::function<void()>& before_wait = {});

  // Waits on the clock until an entry runs; false when a stop was requested first.
  bool wait_for_entry(std::stop_token stop);

  // Empties the accumulator into a heartbeat for `entry_id`; the baseline is kept.
  Heartbeat take_sample(const std::string& entry_id);

  // Empties the accumulator and forgets the baseline, so the next tick counts nothing.
  void reset();

  // The server's clock offset, which places the ticks.
  int64_t server_offset_ms() const { return store_.server_offset_ms(); }

  // The tick counter starts again at 0 (the activity task does this when it starts).
  void restart_tick_count() { ticks_.store(0, std::memory_order_relaxed); }

  // Inspection.
  bool idle() const;
  uint64_t tick_count() const { return ticks_.load(std::memory_order_relaxed); }

 private:
  struct Baseline {
    bool present = false;
    uint32_t keys = 0;
    uint32_t clicks = 0;
    uint32_t scrolls = 0;
    uint32_t moves = 0;
  };
  struct Accumulator {
    uint32_t keyboard_count = 0;
    uint32_t mouse_count = 0;
    uint32_t active_seconds = 0;
    uint32_t idle_seconds = 0;
    std::map<std::string, uint32_t> app_seconds;
  };

  void check_idle(double since_input);
  void request_screen_permission_once(std::stop_token stop, const std::function<void()>& before_wait);

  InputMonitor& input_;
  Clock& clock_;
  StateStore& store_;
  ScreenSource& screen_;

  std::atomic<uint64_t> ticks_{0};
  std::atomic<bool> permission_requested_{false};

  std::mutex m_;
  Baseline baseline_;    // GUARDED_BY(m_)
  Accumulator accum_;    // GUARDED_BY(m_)
  uint64_t epoch_ = 0;   // GUARDED_BY(m_): counts resets

  mutable std::mutex idle_m_;
  bool idle_ = false;           // GUARDED_BY(idle_m_)
  int64_t idle_since_ms_ = 0;   // GUARDED_BY(idle_m_); server time of the last input
};

// The body of the "activity" task: while an entry runs, one tick a second on a fixed grid,
// missed ticks dropped, each followed by the rider's work; while none runs, no wake at
// all. The grid is laid on whole seconds of server time, where the status item's time
// changes. The task's first tick comes at once, the next at least half a second later;
// an entry started later is first ticked at the next whole second (a tick counts the
// second before it: one at the entry's first instant would count one too many). Returns
// when `stop` is requested.
void run_activity_task(Activity& activity, Clock& clock, std::stop_token stop, const TickRider& rider = {});

}  // namespace tq
