#pragma once
// Virtual time shared between processes through a small file: tq-sim writes its virtual
// clock's time into it at every move, and tq-devserver reads its "now" from it, so the
// server's clock follows the simulated agent's exactly. The file holds one 64-bit integer,
// milliseconds since the epoch in native byte order, 0 until first written; both sides
// map it shared.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "util/clock.h"
#include "util/result.h"

namespace tq {

class SharedTime {
 public:
  // Maps `path`, creating it (as 0) when it is missing or shorter than 8 bytes.
  static Result<std::unique_ptr<SharedTime>, std::string> open(const std::filesystem::path& path);
  ~SharedTime();
  SharedTime(const SharedTime&) = delete;
  SharedTime& operator=(const SharedTime&) = delete;

  void store(int64_t unix_ms);
  int64_t load() const;

 private:
  explicit SharedTime(int64_t* cell) : cell_(cell) {}
  int64_t* cell_;  // in the shared mapping
};

// A clock whose time is the one in a SharedTime. The development server only reads "now"
// and never waits on its clock; waits and threads are the system clock's.
class SharedTimeClock final : public Clock {
 public:
  explicit SharedTimeClock(std::unique_ptr<SharedTime> time) : time_(std::move(time)) {}
  WallTime now() const override { return from_unix_ms(time_->load()); }
  MonoTime mono_now() const override { return MonoTime(Millis(time_->load())); }
  bool sleep_until(MonoTime deadline, std::stop_token stop) override {
    return system_.sleep_for(deadline - mono_now(), stop);
  }
  bool wait(const std::function<bool()>& ready, std::stop_token stop,
            std::optional<MonoTime> deadline) override {
    if (!deadline) return system_.wait(ready, stop, std::nullopt);
    return system_.wait(ready, stop, system_.mono_now() + (*deadline - mono_now()));
  }
  void notify() override { system_.notify(); }
  std::jthread spawn(std::function<void(std::stop_token)> body) override {
    return system_.spawn(std::move(body));
  }

 private:
  std::unique_ptr<SharedTime> time_;
  SystemClock system_;
};

}  // namespace tq
