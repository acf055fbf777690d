#include "util/periodic.h"

namespace tq {
namespace {
// A wake-up this much after its deadline counts as a stall rather than scheduling jitter.
constexpr Nanos kLateTolerance = Millis(5);
}  // namespace

PeriodicTimer::PeriodicTimer(Clock& clock, Nanos period, MissedTick missed)
    : PeriodicTimer(clock, period, missed, clock.mono_now()) {}

PeriodicTimer::PeriodicTimer(Clock& clock, Nanos period, MissedTick missed, MonoTime first)
    : clock_(clock), period_(period), missed_(missed), next_(first) {}

bool PeriodicTimer::tick(std::stop_token stop) {
  if (!clock_.sleep_until(next_, stop)) return false;
  const MonoTime now = clock_.mono_now();
  if (now > next_ + kLateTolerance) {
    if (missed_ == MissedTick::kDelay) {
      next_ = now + period_;
    } else {
      next_ = now + period_ - (now - next_) % period_;
    }
  } else {
    next_ += period_;
  }
  return true;
}

}  // namespace tq
