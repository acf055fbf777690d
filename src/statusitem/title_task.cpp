#include "statusitem/title_task.h"

#include <algorithm>

#include "util/duration_format.h"

namespace tq {
namespace {
constexpr int64_t kMinute = 60'000;
constexpr int64_t kFullRefreshWindowMs = 1499;  // a wake-up this close after a whole minute
constexpr int64_t kMinWaitMs = 50;
constexpr int64_t kPastBoundaryMs = 5;  // wake just after the boundary, not just before it
}  // namespace

Millis MenuBarTitleTask::wait_for(const TitleTiming& t, int64_t now_ms) {
  const int64_t period = (t.seconds && t.running && !t.carried) ? 1000 : kMinute;
  const int64_t r = floor_mod(now_ms + t.server_offset_ms, period);
  return Millis(std::max(period - r, kMinWaitMs) + kPastBoundaryMs);
}

MenuBarTitleTask::Round MenuBarTitleTask::round_for(const TitleTiming& t, int64_t now_ms) {
  if (floor_mod(now_ms + t.server_offset_ms, kMinute) <= kFullRefreshWindowMs) return Round::kFull;
  if (t.running) return Round::kTitle;
  return Round::kNothing;
}

void MenuBarTitleTask::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    const Millis wait = wait_for(hooks_.timing(), clock_.now_ms());
    if (hooks_.woken) {
      if (clock_.wait(hooks_.woken, stop, clock_.mono_now() + wait)) continue;  // sleep afresh
      if (stop.stop_requested()) return;
    } else if (!clock_.sleep_for(wait, stop)) {
      return;
    }
    switch (round_for(hooks_.timing(), clock_.now_ms())) {
      case Round::kFull:
        hooks_.post_to_main(hooks_.tray_refresh);
        break;
      case Round::kTitle:
        hooks_.title_refresh();
        break;
      case Round::kNothing:
        break;
    }
  }
}

}  // namespace tq
