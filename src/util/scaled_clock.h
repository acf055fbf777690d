#pragma once
// A clock that runs a fixed number of times faster than another one, from the moment it
// is made: both its wall and its monotonic time move `scale` seconds for every second of
// the base clock, and its sleeps and waits last 1/`scale` of theirs. The session tests'
// build of the agent and the development server run on it, so that minutes of heartbeats,
// idle time and screenshot windows pass in seconds against real desktops.

#include "util/clock.h"

namespace tq {

class ScaledClock final : public Clock {
 public:
  // REQUIRES: scale >= 1; `base` outlives this clock.
  ScaledClock(Clock& base, double scale);

  WallTime now() const override;
  MonoTime mono_now() const override;
  bool sleep_until(MonoTime deadline, std::stop_token stop) override;
  bool wait(const std::function<bool()>& ready, std::stop_token stop,
            std::optional<MonoTime> deadline) override;
  void notify() override { base_.notify(); }
  std::jthread spawn(std::function<void(std::stop_token)> body) override { return base_.spawn(std::move(body)); }

  double scale() const { return scale_; }

 private:
  Nanos scaled_since_start() const;
  // The base clock's monotonic time at which this clock reaches `t`.
  MonoTime base_time(MonoTime t) const;

  Clock& base_;
  const double scale_;
  const WallTime wall_start_;
  const MonoTime mono_start_;
};

}  // namespace tq
