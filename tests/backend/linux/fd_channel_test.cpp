// The core's end of the window channel on a real socketpair: it takes bytes only from the
// process it started, and never blocks on one that stops reading.

#include <gtest/gtest.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "backend/linux/fd_channel.h"

namespace tq {
namespace {

struct Pair {
  int core = -1, child = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    core = fds[0];
    child = fds[1];
    EXPECT_TRUE(pass_credentials(core));
    EXPECT_TRUE(pass_credentials(child));
  }
  ~Pair() {
    if (child >= 0) close(child);
  }
};

// Runs the default main context until `done` holds (each iteration blocks until a source
// is ready, so this waits on the socket, not on time).
template <typename Done>
void iterate_until(Done done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

pid_t write_from_child(int fd, const std::string& bytes) {
  const pid_t pid = fork();
  if (pid == 0) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    _exit(n == static_cast<ssize_t>(bytes.size()) ? 0 : 1);
  }
  return pid;
}

TEST(FdChannel, TakesBytesFromItsChildAndRefusesAnyoneElse) {
  // From the child it started: taken.
  {
    Pair pair;
    const pid_t child = write_from_child(pair.child, "hello");
    std::string got, ended;
    FdChannel channel(pair.core, child, 1024,
                      {[&](std::string_view b) { got += b; }, [&](const std::string& why) { ended = why; }});
    iterate_until([&] { return got == "hello"; });
    EXPECT_TRUE(ended.empty()) << ended;
    int status = 0;
    waitpid(child, &status, 0);
  }
  // From another process holding the other end (here the test itself): refused, and
  // nothing of it handed on.
  {
    Pair pair;
    const pid_t child = write_from_child(pair.child, "");
    ASSERT_EQ(write(pair.child, "forged", 6), 6);
    std::string got, ended;
    FdChannel channel(pair.core, child, 1024,
                      {[&](std::string_view b) { got += b; }, [&](const std::string& why) { ended = why; }});
    iterate_until([&] { return !ended.empty(); });
    EXPECT_EQ(got, "");
    EXPECT_EQ(ended, "bytes from process " + std::to_string(getpid()) + ", not from " + std::to_string(child));
    int status = 0;
    waitpid(child, &status, 0);
  }
}

TEST(FdChannel, PeerCredentialsOfASocketpairNameItsCreator) {
  // Why the channel checks each write's credentials: SO_PEERCRED on a socketpair reports
  // the process that made the pair, whoever holds the other end now.
  Pair pair;
  ucred peer{};
  socklen_t size = sizeof peer;
  ASSERT_EQ(getsockopt(pair.core, SOL_SOCKET, SO_PEERCRED, &peer, &size), 0);
  EXPECT_EQ(peer.pid, getpid());
  close(pair.core);
}

TEST(FdChannel, ABoundedQueueInsteadOfABlockedWriter) {
  Pair pair;  // the child end is never read
  std::string ended;
  FdChannel channel(pair.core, 0, 64 * 1024, {[](std::string_view) {}, [&](const std::string& why) { ended = why; }});
  // The socket's own buffer takes the first part; the queue the next 64 KiB; then no more.
  size_t sent = 0;
  const std::string chunk(16 * 1024, 'x');
  while (channel.send(chunk)) {
    sent += chunk.size();
    ASSERT_LT(sent, 64u << 20) << "never full";
  }
  EXPECT_GT(sent, 64u * 1024);
  EXPECT_FALSE(channel.send(chunk));
  // The other end going away (with our bytes unread: a reset) is the end of the channel.
  close(pair.child);
  pair.child = -1;
  iterate_until([&] { return !ended.empty(); });
  EXPECT_TRUE(ended == "the channel closed" || ended.find("reset") != std::string::npos) << ended;
}

}  // namespace
}  // namespace tq
