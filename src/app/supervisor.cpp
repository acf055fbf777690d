#include "app/supervisor.h"

#include <algorithm>
#include <exception>

#include "util/log.h"
#include "util/thread_name.h"

namespace tq {
namespace {
constexpr int kFirstDelaySeconds = 1;
constexpr int kMaxDelaySeconds = 60;

void supervise(Clock& clock, const std::string& name, const Supervisor::Factory& factory,
               std::stop_token stop) {
  int delay = kFirstDelaySeconds;
  while (!stop.stop_requested()) {
    std::string failure;
    try {
      Supervisor::Body body = factory();
      body(stop);
      return;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown failure";
    }
    if (stop.stop_requested()) return;
    log::error(log::kAgent, "task {} crashed, restarting in {}s: {}", name, delay, failure);
    if (!clock.sleep_for(Seconds(delay), stop)) return;
    delay = std::min(delay * 2, kMaxDelaySeconds);
  }
}
}  // namespace

void Supervisor::start(std::string name, Factory factory) {
  std::lock_guard lk(m_);
  threads_.push_back(clock_.spawn(
      [this, name = std::move(name), factory = std::move(factory)](std::stop_token stop) {
        name_this_thread(name);
        supervise(clock_, name, factory, stop);
      }));
}

void Supervisor::stop() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lk(m_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.request_stop();
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

}  // namespace tq
