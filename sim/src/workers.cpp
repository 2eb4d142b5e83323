#include "sim/workers.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <type_traits>

namespace sim {

namespace {
static_assert(std::is_trivially_copyable_v<PointResult>, "results cross process boundaries as bytes");

struct Shared {
  std::atomic<std::size_t> next{0}, done{0};
  std::atomic<bool> failed{false};
  char error[256] = {};
  // the results follow, then one finished flag a point
};

class SharedMemory {
 public:
  explicit SharedMemory(std::size_t bytes) : bytes_(bytes) {
    memory_ = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory_ == MAP_FAILED) throw std::runtime_error("cannot map memory for the workers");
  }
  ~SharedMemory() { ::munmap(memory_, bytes_); }
  void* get() const { return memory_; }

 private:
  void* memory_;
  std::size_t bytes_;
};

void work(Shared& shared, PointResult* results, std::atomic<bool>* finished, std::size_t count,
          const std::function<PointResult(std::size_t)>& run) {
  for (std::size_t i; !shared.failed && (i = shared.next.fetch_add(1)) < count;) {
    results[i] = run(i);
    finished[i].store(true);
    shared.done.fetch_add(1);
  }
}
}  // namespace

std::size_t PointRun::finished() const { return static_cast<std::size_t>(std::count(done.begin(), done.end(), true)); }

PointRun run_points(std::size_t count, unsigned jobs, const std::function<PointResult(std::size_t)>& run,
                    const std::function<void(std::size_t)>& progress, const std::function<bool()>& stop) {
  SharedMemory memory(sizeof(Shared) + count * (sizeof(PointResult) + sizeof(std::atomic<bool>)));
  auto& shared = *new (memory.get()) Shared;
  auto* results = reinterpret_cast<PointResult*>(static_cast<char*>(memory.get()) + sizeof(Shared));
  auto* finished = new (results + count) std::atomic<bool>[count];
  const auto collect = [&](bool stopped) {
    PointRun out{std::vector<PointResult>(results, results + count), std::vector<bool>(count), stopped};
    for (std::size_t i = 0; i < count; ++i) out.done[i] = finished[i].load();
    return out;
  };
  if (jobs <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      if (stop()) return collect(true);
      try {
        results[i] = run(i);
      } catch (const PointStopped&) {
        return collect(true);
      }
      finished[i] = true;
      progress(i + 1);
    }
    return collect(false);
  }

  std::fflush(nullptr);  // nothing buffered may be written twice
  std::vector<pid_t> workers;
  for (unsigned j = 0; j < jobs; ++j) {
    const pid_t pid = ::fork();
    if (pid < 0) {
      shared.failed = true;
      break;
    }
    if (pid == 0) {
      // A worker stops when it is told to: at once, by the default action.
      std::signal(SIGINT, SIG_DFL);
      std::signal(SIGTERM, SIG_DFL);
      int status = 0;
      try {
        work(shared, results, finished, count, run);
      } catch (const std::exception& e) {
        if (!shared.failed.exchange(true)) std::snprintf(shared.error, sizeof shared.error, "%s", e.what());
        status = 1;
      }
      ::_exit(status);  // no destructors, no atexit: the parent owns everything
    }
    workers.push_back(pid);
  }
  std::size_t shown = 0;
  bool stopped = false;
  std::string failure = shared.failed && workers.empty() ? "cannot start worker processes" : "";
  for (std::size_t running = workers.size(); running > 0;) {
    if (!stopped && stop()) {
      stopped = true;
      for (const pid_t pid : workers) ::kill(pid, SIGTERM);
    }
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid > 0) {
      --running;
      if (WIFSIGNALED(status) && failure.empty() && !stopped)
        failure = fmt::format("a worker process died of signal {}", WTERMSIG(status));
      continue;
    }
    if (const std::size_t done = shared.done.load(); done != shown) progress(shown = done);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (stopped) return collect(true);
  if (shared.failed && failure.empty()) failure = shared.error[0] != '\0' ? shared.error : "a worker process failed";
  if (!failure.empty()) throw std::runtime_error(failure);
  if (shared.done != count) throw std::runtime_error("the worker processes left points undone");
  progress(count);
  return collect(false);
}

std::vector<PointResult> run_points(std::size_t count, unsigned jobs, const std::function<PointResult(std::size_t)>& run,
                                    const std::function<void(std::size_t)>& progress) {
  return run_points(count, jobs, run, progress, [] { return false; }).results;
}

}  // namespace sim
