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
  // Waits on the clock until no job is queued and none runs but the caller's own (when
  // the caller is a job of this pool), or `limit` has passed; whether it got there.
  bool wait_idle(Nanos limit);

 private:
  void run(std::stop_token stop);

  Clock& clock_;
  const std::string name_;
  std::mutex m_;
  std::deque<std::function<void()>> jobs_;  // GUARDED_BY(m_)
  int running_ = 0;                         // GUARDED_BY(m_)
  bool closing_ = false;                    // GUARDED_BY(m_)
  std::vector<std::jthread> threads_;
};

}  // namespace tq
