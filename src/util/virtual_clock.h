#pragma once
// Virtual time for tests and the simulation driver. Time moves only when advanced;
// advancing wakes due sleepers in deadline order and returns once every thread the clock
// accounts for (see Clock::spawn) waits on the clock again.

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>

#include "util/clock.h"

namespace tq {

class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(int64_t start_unix_ms);
  ~VirtualClock() override;

  WallTime now() const override;
  MonoTime mono_now() const override;
  bool sleep_until(MonoTime deadline, std::stop_token stop) override;
  bool wait(const std::function<bool()>& ready, std::stop_token stop,
            std::optional<MonoTime> deadline) override;
  void notify() override;
  std::jthread spawn(std::function<void(std::stop_token)> body) override;

  // Moves time forward by `d`, waking every sleeper on the way in deadline order.
  void advance(Nanos d);
  // Moves time to the earliest pending deadline, waking its sleepers. False when no
  // thread sleeps with a deadline.
  bool advance_to_next();
  // Moves time forward by `d` as if the process had been suspended: nothing runs on the
  // way, then every overdue sleeper wakes at once.
  void suspend(Nanos d);
  // Shifts the wall clock alone (a user or NTP changing the system time).
  void shift_wall(Nanos d);
  // Blocks until every accounted thread waits on the clock.
  void wait_idle();
  // Blocks until at most `n` accounted threads are not waiting on the clock: for a test
  // that holds `n` of them elsewhere (a request parked in a server's handler) and must
  // know that the others have reached a wait. False when that takes longer than `guard`
  // (real time; a test's failure, never its path).
  bool wait_busy_at_most(int n, std::chrono::milliseconds guard);
  // Runs `fn` on an accounted thread and moves time from deadline to deadline until it
  // returns; fails the process if it can never finish.
  void run(const std::function<void()>& fn);
  // Calls `observer` with the true time in ms (the start plus the time elapsed: wall
  // shifts are this machine's clock going wrong, not time passing) at once, and again
  // every time time moves (each step of an advance, a suspend) before any sleeper wakes at
  // the new time; so another process can follow this clock (tq-sim keeps the development
  // server in step). `observer` runs under the clock's lock and must not call into the
  // clock.
  void on_move(std::function<void(int64_t wall_ms)> observer);

 private:
  struct Waiter {
    std::optional<MonoTime> deadline;
    const std::function<bool()>* ready = nullptr;  // null for plain sleeps
    bool woken = false;
    bool counted = false;  // the waiting thread is accounted for
    bool idle = false;     // counted out of busy_ while it waits
    bool satisfied = false;  // `ready` returned true
    std::condition_variable cv;
  };
  bool block(Waiter& w, std::unique_lock<std::mutex>& lk, std::stop_token stop);
  void wake(Waiter& w);  // REQUIRES: m_ held
  void wait_idle_locked(std::unique_lock<std::mutex>& lk);
  std::optional<MonoTime> earliest_locked() const;
  void wake_due_locked();
  void moved_locked();  // tells the observer; REQUIRES: m_ held

  mutable std::mutex m_;
  std::condition_variable idle_cv_;
  Nanos elapsed_{0};
  Nanos wall_shift_{0};
  const int64_t start_unix_ms_;
  int busy_ = 0;  // accounted threads not waiting on the clock
  std::list<Waiter*> waiters_;
  std::function<void(int64_t)> on_move_;
};

}  // namespace tq
