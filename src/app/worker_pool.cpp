#include "app/worker_pool.h"

#include <exception>

#include "util/log.h"
#include "util/thread_name.h"

namespace tq {

WorkerPool::WorkerPool(Clock& clock, int threads, std::string name) : clock_(clock), name_(std::move(name)) {
  for (int i = 0; i < threads; ++i)
    threads_.push_back(clock_.spawn([this](std::stop_token stop) {
      name_this_thread(name_);
      run(stop);
    }));
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lk(m_);
    closing_ = true;
  }
  clock_.notify();
  for (auto& t : threads_) t.join();
}

void WorkerPool::submit(std::function<void()> job) {
  {
    std::lock_guard lk(m_);
    jobs_.push_back(std::move(job));
  }
  clock_.notify();
}

namespace {
thread_local const WorkerPool* t_pool = nullptr;  // the pool whose job this thread runs
}  // namespace

bool WorkerPool::wait_idle(Nanos limit) {
  const int own = t_pool == this ? 1 : 0;
  return clock_.wait(
      [&] {
        std::lock_guard lk(m_);
        return jobs_.empty() && running_ <= own;
      },
      {}, clock_.mono_now() + limit);
}

void WorkerPool::run(std::stop_token stop) {
  t_pool = this;
  while (true) {
    std::function<void()> job;
    const bool got = clock_.wait(
        [&] {
          std::lock_guard lk(m_);
          if (!jobs_.empty()) {
            job = std::move(jobs_.front());
            jobs_.pop_front();
            ++running_;
            return true;
          }
          return closing_;
        },
        stop, std::nullopt);
    if (!got || !job) return;
    // One failing job must not end the process or this thread.
    try {
      job();
    } catch (const std::exception& e) {
      log::error(log::kAgent, "{} job failed: {}", name_, e.what());
    } catch (...) {
      log::error(log::kAgent, "{} job failed: unknown failure", name_);
    }
    {
      std::lock_guard lk(m_);
      --running_;
    }
    clock_.notify();
  }
}

}  // namespace tq
