#pragma once
// A periodic timer whose first tick is immediate (or at a given instant) and which never
// replays missed ticks.

#include "util/clock.h"

namespace tq {

enum class MissedTick {
  kDelay,  // after a stall: one tick at once, then `period` from that moment
  kSkip,   // after a stall: one tick at once, then back on the original grid
};

class PeriodicTimer {
 public:
  PeriodicTimer(Clock& clock, Nanos period, MissedTick missed);
  // The first tick at `first` rather than at once; the grid runs on from there.
  PeriodicTimer(Clock& clock, Nanos period, MissedTick missed, MonoTime first);
  // Waits for the next tick. False when a stop was requested first.
  bool tick(std::stop_token stop);

 private:
  Clock& clock_;
  const Nanos period_;
  const MissedTick missed_;
  MonoTime next_;
};

}  // namespace tq
