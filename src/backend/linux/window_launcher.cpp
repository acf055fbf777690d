#include "backend/linux/window_launcher.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "backend/linux/fd_channel.h"
#include "util/log.h"

extern char** environ;

namespace tq {
namespace {

constexpr int kChildFd = 3;
constexpr guint kGraceSeconds = 5;

// What outlives the channel: the child's pid until it is reaped.
struct Child {
  pid_t pid = 0;
  bool reaped = false;
  bool killed = false;  // by the core, which logged why
  bool channel_alive = true;
  std::function<void(const std::string&)> ended;  // while the channel is alive
};

std::string describe(int status) {
  if (WIFEXITED(status)) return "it exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "it was ended by signal " + std::to_string(WTERMSIG(status));
  return "it ended";
}

class ProcessChannel final : public WindowChannel {
 public:
  ProcessChannel(int fd, std::shared_ptr<Child> child, WindowChannelEvents events)
      : child_(std::move(child)),
        channel_(fd, child_->pid, WindowHost::kMaxQueuedBytes,
                 FdChannel::Events{std::move(events.received), [child = child_](const std::string& why) {
                                     if (child->channel_alive && child->ended) child->ended(why);
                                   }}) {}

  ~ProcessChannel() override {
    child_->channel_alive = false;
    child_->ended = nullptr;
    if (child_->reaped) return;
    // It exits when it sees the channel's end (closed by channel_'s destructor); one that
    // does not is killed.
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kGraceSeconds,
        [](gpointer data) -> gboolean {
          auto* child = static_cast<std::shared_ptr<Child>*>(data);
          if (!(*child)->reaped) {
            log::warn(log::kTray, "window process {} did not exit; killing it", (*child)->pid);
            ::kill((*child)->pid, SIGKILL);
          }
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Child>(child_), [](gpointer data) { delete static_cast<std::shared_ptr<Child>*>(data); });
  }

  bool send(std::string bytes) override { return channel_.send(std::move(bytes)); }
  void kill() override {
    if (child_->reaped) return;
    child_->killed = true;
    ::kill(child_->pid, SIGKILL);
  }

 private:
  std::shared_ptr<Child> child_;
  FdChannel channel_;
};

}  // namespace

std::filesystem::path window_program_beside(const std::filesystem::path& agent) {
  return agent.parent_path() / "tessaro-dorvik-windows";
}

std::unique_ptr<WindowChannel> ProcessWindowLauncher::start(WindowChannelEvents events) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    log::error(log::kTray, "could not start the window process: socketpair: {}", std::strerror(errno));
    return nullptr;
  }
  // Credentials ride on every write from here on, so each side can tell who wrote; set on
  // both ends before either writes.
  pass_credentials(fds[0]);
  pass_credentials(fds[1]);
  // The child's end goes to fd 3 by dup2, which clears close-on-exec; it must not already
  // be fd 3, where dup2 would do nothing.
  const int child_end = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
  close(fds[1]);
  if (child_end < 0) {
    close(fds[0]);
    log::error(log::kTray, "could not start the window process: {}", std::strerror(errno));
    return nullptr;
  }
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, child_end, kChildFd);
  const std::string program = program_.string();
  const std::string fd_text = std::to_string(kChildFd);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--channel-fd"),
                  const_cast<char*>(fd_text.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &files, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&files);
  close(child_end);
  if (spawned != 0) {
    close(fds[0]);
    log::error(log::kTray, "could not start the window process {}: {}", program, std::strerror(spawned));
    return nullptr;
  }
  auto child = std::make_shared<Child>();
  child->pid = pid;
  child->ended = events.ended;
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      [](GPid, gint status, gpointer data) {
        auto& c = *static_cast<std::shared_ptr<Child>*>(data);
        c->reaped = true;
        const std::string why = describe(status);
        if (c->channel_alive && c->ended) {
          c->ended(why);
        } else if (!c->killed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
          log::warn(log::kTray, "window process {} ended: {}", c->pid, why);
        }
      },
      new std::shared_ptr<Child>(child), [](gpointer data) { delete static_cast<std::shared_ptr<Child>*>(data); });
  return std::make_unique<ProcessChannel>(fds[0], std::move(child), std::move(events));
}

}  // namespace tq
