#pragma once
// Every "now" and every wait of the agent goes through a Clock, so that tests and the
// simulation driver can run on virtual time (see VirtualClock).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <thread>

namespace tq {

using Nanos = std::chrono::nanoseconds;
using Millis = std::chrono::milliseconds;
using Seconds = std::chrono::seconds;
// Wall-clock time (the local system clock), nanosecond resolution.
using WallTime = std::chrono::sys_time<Nanos>;
// Monotonic time; all sleeps and schedules are measured on it.
using MonoTime = std::chrono::time_point<std::chrono::steady_clock, Nanos>;

int64_t to_unix_ms(WallTime t);
WallTime from_unix_ms(int64_t ms);

class Clock {
 public:
  virtual ~Clock() = default;

  virtual WallTime now() const = 0;
  virtual MonoTime mono_now() const = 0;
  int64_t now_ms() const { return to_unix_ms(now()); }

  // Blocks until `deadline`. Returns false when a stop was requested before it passed.
  virtual bool sleep_until(MonoTime deadline, std::stop_token stop) = 0;
  bool sleep_for(Nanos d, std::stop_token stop) { return sleep_until(mono_now() + d, stop); }

  // Blocks until `ready()` holds, a stop is requested, or `deadline` passes; returns
  // whether `ready()` returned true. `ready` may act on success (take a queued job): once
  // it returned true it is not evaluated again. `ready` is evaluated under the clock's internal lock and is
  // re-evaluated after every notify(): whoever changes what it reads calls notify()
  // afterwards. REQUIRES: the caller of notify() holds no lock that `ready` takes.
  virtual bool wait(const std::function<bool()>& ready, std::stop_token stop,
                    std::optional<MonoTime> deadline = std::nullopt) = 0;
  virtual void notify() = 0;

  // Starts a thread the clock accounts for: a virtual clock treats it as busy until it
  // waits on the clock, and only advances once every such thread waits.
  virtual std::jthread spawn(std::function<void(std::stop_token)> body) = 0;
};

// The real clocks of the machine.
class SystemClock final : public Clock {
 public:
  SystemClock();
  ~SystemClock() override;
  WallTime now() const override;
  MonoTime mono_now() const override;
  bool sleep_until(MonoTime deadline, std::stop_token stop) override;
  bool wait(const std::function<bool()>& ready, std::stop_token stop,
            std::optional<MonoTime> deadline) override;
  void notify() override;
  std::jthread spawn(std::function<void(std::stop_token)> body) override;

 private:
  struct Impl;
  Impl* impl_;
};

// A mutex whose waiters count as idle on a virtual clock. Use it for locks that are held
// across requests or clock sleeps (the tracker's operation lock), where a plain mutex
// would keep a waiting thread "busy" and stall virtual time.
class ClockMutex {
 public:
  explicit ClockMutex(Clock& clock) : clock_(clock) {}
  void lock();
  bool try_lock();
  // Waits on the clock for the lock until `deadline`.
  bool try_lock_until(MonoTime deadline);
  void unlock();

 private:
  bool wait_for(std::optional<MonoTime> deadline);  // waiting counts as idle on the clock

  Clock& clock_;
  std::mutex m_;
  bool held_ = false;
};

}  // namespace tq
