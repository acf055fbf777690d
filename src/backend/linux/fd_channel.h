#pragma once
// One end of the socketpair between the core and its window process, on the GLib main
// loop. It hands on whatever arrives, and writes without ever blocking: what the socket
// does not take at once waits in a bounded queue until it does.
//
// With a peer pid, every piece read must carry that process's credentials (SO_PASSCRED,
// set before the pair was shared): SO_PEERCRED on a socketpair names the process that
// created the pair, not the one writing, so it cannot tell the child from anyone else
// holding the other end. Main thread only.

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tq {

class FdChannel {
 public:
  struct Events {
    std::function<void(std::string_view bytes)> received;
    // The other end closed, the socket failed, or a piece came from another process.
    // Called once; the channel may be destroyed inside it.
    std::function<void(const std::string& why)> ended;
  };

  // Takes `fd` (made non-blocking). `peer_pid` > 0: only that process may write to it, and
  // SO_PASSCRED must already be set on `fd`.
  FdChannel(int fd, pid_t peer_pid, std::size_t max_queued, Events events);
  ~FdChannel();
  FdChannel(const FdChannel&) = delete;
  FdChannel& operator=(const FdChannel&) = delete;

  // Queues `bytes`; false (and nothing queued) when the queue would pass `max_queued`.
  bool send(std::string bytes);

 private:
  static int on_readable(int fd, unsigned condition, void* self);
  static int on_writable(int fd, unsigned condition, void* self);
  void flush();
  void end(const std::string& why);

  const int fd_;
  const pid_t peer_pid_;
  const std::size_t max_queued_;
  Events events_;
  std::deque<std::string> queue_;
  std::size_t queued_ = 0;
  std::size_t offset_ = 0;  // bytes of queue_.front() already written
  unsigned read_watch_ = 0;
  unsigned write_watch_ = 0;
  bool ended_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Sets SO_PASSCRED on `fd`; false when the socket refuses.
bool pass_credentials(int fd);

}  // namespace tq
