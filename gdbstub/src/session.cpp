#include "gdbstub/session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <system_error>
#include <utility>

namespace gdbstub {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

Session::Session(Target& target, SessionOptions options)
    : target_(target),
      protocol_(target, std::move(options.memory_map), std::move(options.commands)),
      attach_timeout_(options.attach_timeout),
      wake_fd_(options.wake_fd) {
  const std::string where = fmt::format("gdb: 127.0.0.1:{}", options.port);
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) fail(where);
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(options.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 || ::listen(listener_, 1) < 0) {
    const int error = errno;
    ::close(listener_);
    errno = error;
    fail(where);
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

Session::~Session() {
  if (client_ >= 0) ::close(client_);
  ::close(listener_);
}

// Until fd is readable, timeout_ms passed (-1: none) or the tool wakes the stub.
Session::Wait Session::wait(int fd, int timeout_ms) const {
  pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(p, 2, timeout_ms);
    if (n < 0 && errno == EINTR) continue;  // (a signal: the wake descriptor tells whether it is the end)
    if (n < 0) return Wait::timed_out;
    if (p[0].revents != 0) return Wait::ready;
    if (p[1].revents != 0) return Wait::woken;
    if (n == 0) return Wait::timed_out;
  }
}

bool Session::accept_client(int timeout_ms) {
  const Wait w = wait(listener_, timeout_ms);
  if (w == Wait::woken) woken_ = true;
  if (w != Wait::ready) return false;
  client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client_ < 0) return false;
  const int on = 1;
  ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // small packets, one at a time
  target_.debugger_connected(true);
  return true;
}

void Session::drop_client() {
  ::close(client_);
  client_ = -1;
  protocol_.disconnected();
  target_.debugger_connected(false);
}

void Session::send_output() {
  const std::string out = protocol_.take_output();
  std::size_t sent = 0;
  while (client_ >= 0 && sent < out.size()) {
    const ssize_t n = ::send(client_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return drop_client();
    sent += static_cast<std::size_t>(n);
  }
}

bool Session::read_client(int timeout_ms) {
  const Wait w = wait(client_, timeout_ms);
  if (w == Wait::woken) woken_ = true;
  if (w != Wait::ready) return true;
  char buffer[4096];
  const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) {
    drop_client();
    return false;
  }
  protocol_.receive(std::string_view(buffer, static_cast<std::size_t>(n)));
  send_output();
  return client_ >= 0;
}

bool Session::interrupt_requested() {
  if (client_ < 0) return accept_client(0);
  if (!read_client(0)) {
    // Gone while the core ran: a halt, at which the core is let go as a detach lets it go.
    departed_ = true;
    return true;
  }
  return protocol_.take_interrupt();
}

void Session::exited(unsigned status) {
  if (client_ < 0) return;
  protocol_.exited(status);
  send_output();
  if (client_ >= 0) drop_client();
}

ResumeAction Session::on_halt(const StopEvent& event) {
  if (std::exchange(departed_, false)) return ResumeAction::detach;
  protocol_.stopped(event);
  woken_ = false;
  if (client_ < 0) {
    const int timeout_ms = attach_timeout_ ? static_cast<int>(attach_timeout_->count()) : -1;
    if (!accept_client(timeout_ms)) return woken_ ? ResumeAction::kill : ResumeAction::detach;
  }
  send_output();
  for (;;) {
    if (const auto action = protocol_.take_resume()) {
      if (*action == ResumeAction::kill) drop_client();
      return *action;
    }
    // Gone: after a kill in extended mode (a run that did not follow) the run ends as killed.
    if (client_ < 0 || !read_client(-1)) return protocol_.take_killed() ? ResumeAction::kill : ResumeAction::detach;
    if (woken_) return ResumeAction::kill;
  }
}

}  // namespace gdbstub
