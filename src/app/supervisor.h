#pragma once
// Runs the agent's background tasks, each on its own thread, and restarts a task whose
// body fails: after 1, 2, 4 ... 60 s, the delay never reset.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "util/clock.h"

namespace tq {

class Supervisor {
 public:
  using Body = std::function<void(std::stop_token)>;
  using Factory = std::function<Body()>;

  explicit Supervisor(Clock& clock) : clock_(clock) {}
  ~Supervisor() { stop(); }
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Starts the task `name` with a body from `factory`; a body that throws is logged and
  // replaced by a fresh one after the restart delay. A body that returns ends the task.
  void start(std::string name, Factory factory);
  // Asks every task to stop (cutting their sleeps short) and joins them.
  void stop();

 private:
  Clock& clock_;
  std::mutex m_;
  std::vector<std::jthread> threads_;
};


}  // namespace tq
