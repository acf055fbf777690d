#include "util/virtual_clock.h"

#include <cstdio>
#include <cstdlib>

namespace tq {
namespace {
// The clock that accounts for the calling thread, if any.
thread_local const VirtualClock* t_accounted_by = nullptr;
// Monotonic time starts at an arbitrary non-zero point, like a machine's uptime.
constexpr Nanos kMonoOrigin = std::chrono::hours(1000);
}  // namespace

VirtualClock::VirtualClock(int64_t start_unix_ms) : start_unix_ms_(start_unix_ms) {}

VirtualClock::~VirtualClock() = default;

WallTime VirtualClock::now() const {
  std::lock_guard lk(m_);
  return from_unix_ms(start_unix_ms_) + elapsed_ + wall_shift_;
}

MonoTime VirtualClock::mono_now() const {
  std::lock_guard lk(m_);
  return MonoTime(kMonoOrigin + elapsed_);
}

void VirtualClock::wake(Waiter& w) {
  if (w.woken) return;
  w.woken = true;
  if (w.idle) {
    w.idle = false;
    ++busy_;
  }
  w.cv.notify_one();
}

bool VirtualClock::block(Waiter& w, std::unique_lock<std::mutex>& lk, std::stop_token stop) {
  // Returns true when the wait ended because of a stop request.
  w.counted = (t_accounted_by == this);
  waiters_.push_back(&w);
  auto self = std::prev(waiters_.end());
  bool stopped = false;
  lk.unlock();
  {
    // Registered without the lock: it runs at once if a stop was already requested.
    std::stop_callback on_stop(stop, [&] {
      std::lock_guard g(m_);
      wake(w);
    });
    lk.lock();
    while (true) {
      if (!w.woken) {
        if (w.counted) {
          --busy_;
          w.idle = true;
          idle_cv_.notify_all();
        }
        w.cv.wait(lk, [&] { return w.woken; });
      }
      // Woken by a stop, by time, or by notify() for a re-check of the predicate.
      if (stop.stop_requested()) {
        stopped = true;
        break;
      }
      if (w.ready && (*w.ready)()) {
        w.satisfied = true;
        break;
      }
      if (w.deadline && MonoTime(kMonoOrigin + elapsed_) >= *w.deadline) break;
      w.woken = false;
    }
    waiters_.erase(self);
    // Leave the callback's scope unlocked so that a concurrent stop can finish.
    lk.unlock();
  }
  lk.lock();
  return stopped;
}

bool VirtualClock::sleep_until(MonoTime deadline, std::stop_token stop) {
  std::unique_lock lk(m_);
  if (stop.stop_requested()) return false;
  if (MonoTime(kMonoOrigin + elapsed_) >= deadline) return true;
  Waiter w;
  w.deadline = deadline;
  return !block(w, lk, stop);
}

bool VirtualClock::wait(const std::function<bool()>& ready, std::stop_token stop,
                        std::optional<MonoTime> deadline) {
  std::unique_lock lk(m_);
  if (ready()) return true;
  if (stop.stop_requested()) return false;
  if (deadline && MonoTime(kMonoOrigin + elapsed_) >= *deadline) return false;
  Waiter w;
  w.deadline = deadline;
  w.ready = &ready;
  block(w, lk, stop);
  // `ready` may have side effects (taking a job): never evaluate it again here.
  return w.satisfied;
}

void VirtualClock::notify() {
  std::lock_guard lk(m_);
  for (Waiter* w : waiters_)
    if (w->ready) wake(*w);
}

std::jthread VirtualClock::spawn(std::function<void(std::stop_token)> body) {
  {
    std::lock_guard lk(m_);
    ++busy_;  // counted from here, so the spawner cannot look idle before the thread runs
  }
  return std::jthread([this, body = std::move(body)](std::stop_token stop) {
    t_accounted_by = this;
    body(stop);
    t_accounted_by = nullptr;
    std::lock_guard lk(m_);
    --busy_;
    idle_cv_.notify_all();
  });
}

void VirtualClock::wait_idle_locked(std::unique_lock<std::mutex>& lk) {
  idle_cv_.wait(lk, [&] { return busy_ == 0; });
}

void VirtualClock::wait_idle() {
  std::unique_lock lk(m_);
  wait_idle_locked(lk);
}

bool VirtualClock::wait_busy_at_most(int n, std::chrono::milliseconds guard) {
  std::unique_lock lk(m_);
  return idle_cv_.wait_for(lk, guard, [&] { return busy_ <= n; });
}

std::optional<MonoTime> VirtualClock::earliest_locked() const {
  std::optional<MonoTime> best;
  for (const Waiter* w : waiters_)
    if (!w->woken && w->deadline && (!best || *w->deadline < *best)) best = w->deadline;
  return best;
}

void VirtualClock::wake_due_locked() {
  const MonoTime now = MonoTime(kMonoOrigin + elapsed_);
  for (Waiter* w : waiters_)
    if (!w->woken && w->deadline && *w->deadline <= now) wake(*w);
}

void VirtualClock::on_move(std::function<void(int64_t)> observer) {
  std::lock_guard lk(m_);
  on_move_ = std::move(observer);
  moved_locked();
}

void VirtualClock::moved_locked() {
  if (on_move_) on_move_(to_unix_ms(from_unix_ms(start_unix_ms_) + elapsed_));
}

void VirtualClock::advance(Nanos d) {
  std::unique_lock lk(m_);
  const Nanos target = elapsed_ + d;
  while (true) {
    wait_idle_locked(lk);
    auto next = earliest_locked();
    if (!next || next->time_since_epoch() - kMonoOrigin > target) break;
    const Nanos step = std::max(elapsed_, next->time_since_epoch() - kMonoOrigin);
    if (step != elapsed_) {
      elapsed_ = step;
      moved_locked();
    }
    wake_due_locked();
  }
  if (elapsed_ != target) {
    elapsed_ = target;
    moved_locked();
  }
  wait_idle_locked(lk);
}

bool VirtualClock::advance_to_next() {
  std::unique_lock lk(m_);
  wait_idle_locked(lk);
  auto next = earliest_locked();
  if (!next) return false;
  const Nanos step = std::max(elapsed_, next->time_since_epoch() - kMonoOrigin);
  if (step != elapsed_) {
    elapsed_ = step;
    moved_locked();
  }
  wake_due_locked();
  wait_idle_locked(lk);
  return true;
}

void VirtualClock::suspend(Nanos d) {
  std::unique_lock lk(m_);
  wait_idle_locked(lk);
  elapsed_ += d;
  moved_locked();
  wake_due_locked();
  wait_idle_locked(lk);
}

void VirtualClock::shift_wall(Nanos d) {
  std::lock_guard lk(m_);
  wall_shift_ += d;
}

void VirtualClock::run(const std::function<void()>& fn) {
  std::atomic<bool> done = false;
  auto t = spawn([&](std::stop_token) {
    fn();
    done = true;
  });
  while (true) {
    wait_idle();
    if (done) break;
    if (!advance_to_next()) {
      wait_idle();
      if (done) break;
      std::fprintf(stderr, "VirtualClock::run: the work waits for something that never comes\n");
      std::abort();
    }
  }
  t.join();
}

}  // namespace tq
