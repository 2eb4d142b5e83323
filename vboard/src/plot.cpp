#include "vboard/plot.h"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

extern char** environ;

namespace vboard {

namespace {
constexpr const char* kPython = "/usr/bin/python3";

constexpr const char* kScript = R"PY(
import sys
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt

data, out = sys.argv[1], sys.argv[2]
t, ref, pe10, dac1, k = [], [], [], [], []
with open(data) as f:
    for line in f:
        a, b, c, d, e = line.split(",")
        t.append(float(a)); ref.append(int(b)); pe10.append(int(c)); dac1.append(int(d)); k.append(int(e))

fig, (top, bottom) = plt.subplots(2, 1, figsize=(11, 7))
if t:
    end = t[-1]
    start = max(t[0], end - 0.004)
    i = next(n for n, v in enumerate(t) if v >= start)
    ms = [(v - start) * 1e3 for v in t[i:]]
    top.step(ms, [2.4 + 0.8 * v for v in ref[i:]], where="post", label="PE15 reference")
    top.step(ms, [1.2 + 0.8 * v for v in pe10[i:]], where="post", label="PE10 NCO")
    top.plot(ms, [v / 4095.0 for v in dac1[i:]], label="DAC1 sine (PA4)")
    top.set_xlabel("ms (last 4 ms of the run)")
    top.set_yticks([])
    top.legend(loc="upper right", fontsize="small")
    stride = max(1, len(t) // 200000)
    bottom.plot(t[::stride], k[::stride], linewidth=0.8)
bottom.set_xlabel("simulated time (s)")
bottom.set_ylabel("K (phase units per tick)")
top.set_title("tonelock on the virtual board")
fig.tight_layout()
fig.savefig(out, dpi=100)
)PY";
}  // namespace

void PlotData::add(const trace::TickRecord& r, Seconds at) {
  rows_.push_back(Row{static_cast<double>(at), static_cast<std::uint8_t>(r.ref), static_cast<std::uint8_t>(r.pe10),
                      static_cast<std::uint16_t>(r.dac1), r.k});
}

void PlotData::write_png(const std::filesystem::path& file) const {
  std::string name = (std::filesystem::temp_directory_path() / "tonelock-plot-XXXXXX").string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw std::runtime_error("cannot create a temporary file for the plot data");
  struct Remove {
    std::string path;
    ~Remove() { std::remove(path.c_str()); }
  } remove{name};
  {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(::fdopen(fd, "w"), &std::fclose);
    if (!out) throw std::runtime_error("cannot write the plot data");
    std::string buffer;
    for (const Row& r : rows_) {
      buffer += fmt::format("{:.9f},{},{},{},{}\n", r.t, r.ref, r.pe10, r.dac1, r.k);
      if (buffer.size() > (1u << 16)) {
        std::fwrite(buffer.data(), 1, buffer.size(), out.get());
        buffer.clear();
      }
    }
    if (std::fwrite(buffer.data(), 1, buffer.size(), out.get()) != buffer.size() || std::fflush(out.get()) != 0)
      throw std::runtime_error("cannot write the plot data");
  }
  const std::string png = file.string();
  std::string c_flag = "-c", script = kScript;
  std::string python = kPython;
  char* argv[] = {python.data(), c_flag.data(), script.data(), name.data(), const_cast<char*>(png.c_str()), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, kPython, nullptr, nullptr, argv, environ) != 0)
    throw std::runtime_error(fmt::format("cannot run {} for the plot", kPython));
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(fmt::format("{} with matplotlib failed to write {}", kPython, png));
}

}  // namespace vboard
