#include "cli/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

namespace cli {

namespace {
// The one piece of process state: a signal handler can only reach statics.
std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
// The self-pipe: a byte is written at each request, never read, so the read
// end stays readable from the first request on.
int g_wake_read = -1, g_wake_write = -1;

void wake() {
  if (g_wake_write < 0) return;
  const int saved = errno;
  (void)!::write(g_wake_write, "s", 1);  // non-blocking: a full pipe is readable already
  errno = saved;
}

extern "C" void on_stop_signal(int signal_number) {
  int none = 0;
  g_stop_signal.compare_exchange_strong(none, signal_number, std::memory_order_relaxed);
  wake();
}

void tell_whoever_waits() {
  const char* text = std::getenv("TONELOCK_READY_FD");
  if (text == nullptr) return;
  char* end = nullptr;
  const long fd = std::strtol(text, &end, 10);
  ::unsetenv("TONELOCK_READY_FD");  // not for the programs the tool starts
  if (end == text || *end != '\0' || fd < 0 || fd > 1'000'000 || ::fcntl(static_cast<int>(fd), F_GETFD) < 0) return;
  (void)!::write(static_cast<int>(fd), "ready\n", 6);
  ::close(static_cast<int>(fd));
}
}  // namespace

void catch_stop_signals() {
  static const bool caught = [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      g_wake_read = fds[0];
      g_wake_write = fds[1];
    }
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // writes and waits go on; the tool polls the request
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    tell_whoever_waits();
    return true;
  }();
  (void)caught;
}

bool stop_requested() { return g_stop_signal.load(std::memory_order_relaxed) != 0; }

std::string stop_signal_name() {
  switch (const int s = g_stop_signal.load()) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case 0: return "";
    default: return "signal " + std::to_string(s);
  }
}

void request_stop(int signal_number) {
  int none = 0;
  g_stop_signal.compare_exchange_strong(none, signal_number);
  wake();
}

int stop_descriptor() { return g_wake_read; }

Ready wait_for(int fd, short events, int timeout_ms) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  pollfd p[2] = {{fd, events, 0}, {g_wake_read, POLLIN, 0}};
  for (;;) {
    int left = -1;
    if (timeout_ms >= 0) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      left = ms > 0 ? static_cast<int>(ms) : 0;
    }
    const int n = ::poll(p, 2, left);
    if (n < 0) {
      if (errno == EINTR) continue;  // the handler ran: the pipe says so at the next poll
      return Ready::ready;           // for the read or write to report
    }
    if (fd >= 0 && p[0].revents != 0) return Ready::ready;
    if (p[1].revents != 0) return Ready::stopping;
    if (n == 0) return Ready::timed_out;
  }
}

void report_write_failures() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace cli
