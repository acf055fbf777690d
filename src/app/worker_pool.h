#pragma once
// A few threads that run the asynchronous commands and menu actions, so the main thread
// never waits on the server.

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "util/clock.h"

namespace tq {

class WorkerPool {
 public:
  WorkerPool(Clock& clock, int threads);
  ~WorkerPool();  // lets queued jobs finish, then joins
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> job);

 private:
  void run(std::stop_token stop);

  Clock& clock_;
  std::mutex m_;
  std::deque<std::function<void()>> jobs_;
  bool closing_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace tq
