#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/input_monitor.h"
#include "util/clock.h"

namespace tq {

// Input the test makes up. The time since the last input follows the clock, so a test
// that advances virtual time sees the user go idle; every helper that adds events marks
// input as happening now.
class FakeInputMonitor final : public InputMonitor {
 public:
  explicit FakeInputMonitor(Clock& clock) : clock_(clock), last_input_(clock.mono_now()) {}

  InputCounters counters() override {
    InputCounters c;
    std::function<void()> hook;
    {
      std::lock_guard lk(m_);
      c = counters_;
      hook = after_counters_;
    }
    if (hook) hook();
    return c;
  }
  // Runs right after each counters() read, without the lock: a test parks a reader there.
  void set_after_counters(std::function<void()> hook) {
    std::lock_guard lk(m_);
    after_counters_ = std::move(hook);
  }
  std::optional<double> seconds_since_last_input() override {
    std::lock_guard lk(m_);
    if (idle_unknown_) return std::nullopt;
    return std::chrono::duration<double>(clock_.mono_now() - last_input_).count();
  }
  std::optional<std::string> front_app() override {
    std::lock_guard lk(m_);
    ++front_app_queries_;
    return front_app_;
  }

  // Replaces the counters as they are (no input time change): a counter reset.
  void set_counters(const InputCounters& c) {
    std::lock_guard lk(m_);
    counters_ = c;
  }
  void press_keys(uint32_t n = 1) { add(&InputCounters::key_down, n); }
  void click(uint32_t n = 1) { add(&InputCounters::left_mouse_down, n); }
  void right_click(uint32_t n = 1) { add(&InputCounters::right_mouse_down, n); }
  void other_click(uint32_t n = 1) { add(&InputCounters::other_mouse_down, n); }
  void scroll(uint32_t n = 1) { add(&InputCounters::scroll_wheel, n); }
  void move_mouse(uint32_t n = 1) { add(&InputCounters::mouse_moved, n); }
  // The last input happened `s` seconds ago.
  void set_idle_seconds(double s) {
    std::lock_guard lk(m_);
    last_input_ = clock_.mono_now() -
                  std::chrono::duration_cast<Nanos>(std::chrono::duration<double>(s));
  }
  // A session that cannot tell the idle time (true) or one that can again (false).
  void set_idle_unknown(bool unknown) {
    std::lock_guard lk(m_);
    idle_unknown_ = unknown;
  }
  void set_front_app(std::optional<std::string> name) {
    std::lock_guard lk(m_);
    front_app_ = std::move(name);
  }
  int front_app_queries() {
    std::lock_guard lk(m_);
    return front_app_queries_;
  }

 private:
  void add(uint32_t InputCounters::*field, uint32_t n) {
    std::lock_guard lk(m_);
    counters_.*field += n;  // wraps like the real counters
    last_input_ = clock_.mono_now();
  }

  Clock& clock_;
  std::mutex m_;
  InputCounters counters_;
  MonoTime last_input_;
  bool idle_unknown_ = false;
  std::optional<std::string> front_app_;
  int front_app_queries_ = 0;
  std::function<void()> after_counters_;
};

}  // namespace tq
