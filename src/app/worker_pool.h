#pragma once
// A few threads that run queued jobs in order of submission, so the main thread never
// waits on the server. A job that throws is logged and the thread goes on.

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "util/clock.h"

namespace tq {

class WorkerPool {
 public:
  WorkerPool(Clock& clock, int threads, std::string name = "worker");
  ~WorkerPool();  // lets queued jobs finish, then joins
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> job);

 private:
  void run(std::stop_token stop);

  Clock& clock_;
  const std::string name_;
  std::mutex m_;
  std::deque<std::function<void()>> jobs_;
  bool closing_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace tq
