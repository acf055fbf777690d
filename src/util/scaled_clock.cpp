#include "util/scaled_clock.h"

#include <cmath>

namespace tq {

ScaledClock::ScaledClock(Clock& base, double scale)
    : base_(base), scale_(scale), wall_start_(base.now()), mono_start_(base.mono_now()) {}

Nanos ScaledClock::scaled_since_start() const {
  return Nanos(std::llround(static_cast<double>((base_.mono_now() - mono_start_).count()) * scale_));
}

WallTime ScaledClock::now() const { return wall_start_ + scaled_since_start(); }

MonoTime ScaledClock::mono_now() const { return mono_start_ + scaled_since_start(); }

MonoTime ScaledClock::base_time(MonoTime t) const {
  // Rounded up, so that a sleeper never wakes before its deadline on this clock.
  return mono_start_ + Nanos(static_cast<int64_t>(std::ceil(static_cast<double>((t - mono_start_).count()) / scale_)));
}

bool ScaledClock::sleep_until(MonoTime deadline, std::stop_token stop) {
  return base_.sleep_until(base_time(deadline), stop);
}

bool ScaledClock::wait(const std::function<bool()>& ready, std::stop_token stop, std::optional<MonoTime> deadline) {
  if (!deadline) return base_.wait(ready, stop, std::nullopt);
  return base_.wait(ready, stop, base_time(*deadline));
}

}  // namespace tq
