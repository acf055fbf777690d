#include "backend/linux/fd_channel.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tq {

bool pass_credentials(int fd) {
  const int on = 1;
  return setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

FdChannel::FdChannel(int fd, pid_t peer_pid, std::size_t max_queued, Events events)
    : fd_(fd), peer_pid_(peer_pid), max_queued_(max_queued), events_(std::move(events)) {
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  read_watch_ = g_unix_fd_add(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                              reinterpret_cast<GUnixFDSourceFunc>(on_readable), this);
}

FdChannel::~FdChannel() {
  *alive_ = false;
  if (read_watch_ != 0) g_source_remove(read_watch_);
  if (write_watch_ != 0) g_source_remove(write_watch_);
  close(fd_);
}

bool FdChannel::send(std::string bytes) {
  if (ended_) return true;  // the end is being reported; nothing more goes out
  if (queued_ + bytes.size() > max_queued_) return false;
  queued_ += bytes.size();
  queue_.push_back(std::move(bytes));
  if (write_watch_ == 0) flush();
  return true;
}

void FdChannel::flush() {
  while (!queue_.empty()) {
    const std::string& front = queue_.front();
    const ssize_t n = ::send(fd_, front.data() + offset_, front.size() - offset_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (write_watch_ == 0)
          write_watch_ = g_unix_fd_add(fd_, G_IO_OUT, reinterpret_cast<GUnixFDSourceFunc>(on_writable), this);
        return;
      }
      // A broken pipe: the read side reports the end.
      queue_.clear();
      queued_ = 0;
      offset_ = 0;
      return;
    }
    offset_ += static_cast<std::size_t>(n);
    if (offset_ == front.size()) {
      queued_ -= front.size();
      queue_.pop_front();
      offset_ = 0;
    }
  }
  if (write_watch_ != 0) {
    g_source_remove(write_watch_);
    write_watch_ = 0;
  }
}

int FdChannel::on_writable(int, unsigned, void* data) {
  auto* self = static_cast<FdChannel*>(data);
  self->write_watch_ = 0;
  self->flush();
  // flush() added a fresh watch if the socket is still full.
  return G_SOURCE_REMOVE;
}

int FdChannel::on_readable(int, unsigned, void* data) {
  auto* self = static_cast<FdChannel*>(data);
  const std::shared_ptr<bool> alive = self->alive_;
  char buffer[64 * 1024];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  // A bounded number of reads per wake-up keeps a chatty peer from starving the loop.
  for (int round = 0; round < 16; ++round) {
    iovec iov{buffer, sizeof buffer};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (self->peer_pid_ > 0) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
    }
    const ssize_t n = recvmsg(self->fd_, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return G_SOURCE_CONTINUE;
      self->read_watch_ = 0;
      self->end(std::string("the channel failed: ") + std::strerror(errno));
      return G_SOURCE_REMOVE;
    }
    if (n == 0) {
      self->read_watch_ = 0;
      self->end("the channel closed");
      return G_SOURCE_REMOVE;
    }
    if (self->peer_pid_ > 0) {
      pid_t sender = 0;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
          ucred cred;
          std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
          sender = cred.pid;
        }
      }
      if (sender != self->peer_pid_) {
        self->read_watch_ = 0;
        self->end(fmt::format("bytes from process {}, not from {}", sender, self->peer_pid_));
        return G_SOURCE_REMOVE;
      }
    }
    self->events_.received(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (!*alive) return G_SOURCE_REMOVE;  // destroyed by the receiver; its watch is gone
    if (self->ended_) return G_SOURCE_CONTINUE;
  }
  return G_SOURCE_CONTINUE;
}

void FdChannel::end(const std::string& why) {
  if (ended_) return;
  ended_ = true;
  if (write_watch_ != 0) {
    g_source_remove(write_watch_);
    write_watch_ = 0;
  }
  if (events_.ended) events_.ended(why);
}

}  // namespace tq
