#include "util/clock.h"

#include <condition_variable>
#include <mutex>

namespace tq {

int64_t to_unix_ms(WallTime t) {
  return std::chrono::floor<Millis>(t.time_since_epoch()).count();
}

WallTime from_unix_ms(int64_t ms) { return WallTime(Millis(ms)); }

struct SystemClock::Impl {
  std::mutex m;
  std::condition_variable_any cv;
};

SystemClock::SystemClock() : impl_(new Impl) {}
SystemClock::~SystemClock() { delete impl_; }

WallTime SystemClock::now() const {
  return std::chrono::time_point_cast<Nanos>(std::chrono::system_clock::now());
}

MonoTime SystemClock::mono_now() const {
  return std::chrono::time_point_cast<Nanos>(std::chrono::steady_clock::now());
}

bool SystemClock::sleep_until(MonoTime deadline, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  cv.wait_until(lk, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

bool SystemClock::wait(const std::function<bool()>& ready, std::stop_token stop,
                       std::optional<MonoTime> deadline) {
  std::unique_lock lk(impl_->m);
  if (deadline) return impl_->cv.wait_until(lk, stop, *deadline, ready);
  return impl_->cv.wait(lk, stop, ready);
}

void SystemClock::notify() {
  { std::lock_guard lk(impl_->m); }
  impl_->cv.notify_all();
}

std::jthread SystemClock::spawn(std::function<void(std::stop_token)> body) {
  return std::jthread(std::move(body));
}

void ClockMutex::lock() {
  if (!try_lock()) wait_for(std::nullopt);
}

bool ClockMutex::try_lock() {
  std::lock_guard lk(m_);
  if (held_) return false;
  held_ = true;
  return true;
}

bool ClockMutex::try_lock_until(MonoTime deadline) { return wait_for(deadline); }

bool ClockMutex::wait_for(std::optional<MonoTime> deadline) {
  return clock_.wait([this] { return try_lock(); }, std::stop_token{}, deadline);
}

void ClockMutex::unlock() {
  {
    std::lock_guard lk(m_);
    held_ = false;
  }
  clock_.notify();
}

}  // namespace tq
