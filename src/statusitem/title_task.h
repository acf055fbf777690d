#pragma once
// The "menu-bar-title" task: sleeps to just after the next whole second (timer running
// with seconds shown, unless the activity tick draws them) or whole minute of server
// time, then refreshes the status item:
// everything within 1.5 s after a whole minute, on the main thread; only the time and
// tooltip in between while a timer runs, from the task's own thread, so that a second's
// redraw wakes no other thread. (The dark-mode preference is not its business: the
// desktop signals its changes.)

#include <cstdint>
#include <functional>
#include <stop_token>

#include "state/snapshot.h"
#include "util/clock.h"

namespace tq {

// What the task times its rounds by: three fields of the state, read every second without
// copying the whole of it.
struct TitleTiming {
  bool running = false;  // a timer runs
  bool seconds = false;  // the seconds are shown
  int64_t server_offset_ms = 0;
  // The seconds are drawn on another task's wake-up (the activity tick's): the task keeps
  // to the minutes.
  bool carried = false;

  static TitleTiming of(const Snapshot& s) {
    return {s.phase == Phase::kRunning, s.settings.menu_bar_seconds, s.server_offset_ms};
  }
};

class MenuBarTitleTask {
 public:
  struct Hooks {
    std::function<TitleTiming()> timing;  // of the current state
    // Runs work on the main thread later; a failure to post is the poster's to drop.
    std::function<void(std::function<void()>)> post_to_main;
    std::function<void()> tray_refresh;   // posted to the main thread
    std::function<void()> title_refresh;  // on the task's thread
    // Optional: true (once) when a snapshot may have changed the period, as when a timer
    // starts; it ends the sleep, so the seconds tick from the start rather than from the
    // next whole minute. Evaluated under the clock's lock; the setter calls notify().
    std::function<bool()> woken;
  };

  MenuBarTitleTask(Clock& clock, Hooks hooks) : clock_(clock), hooks_(std::move(hooks)) {}

  // The task body: loops until a stop is requested (it never ends by itself).
  void run(std::stop_token stop);
  // One round after the sleep: what to do given the timing read on waking.
  enum class Round { kFull, kTitle, kNothing };
  static Round round_for(const TitleTiming& t, int64_t now_ms);
  // How long to sleep from `now_ms` given the timing read before sleeping.
  static Millis wait_for(const TitleTiming& t, int64_t now_ms);

 private:
  Clock& clock_;
  const Hooks hooks_;
};

}  // namespace tq
