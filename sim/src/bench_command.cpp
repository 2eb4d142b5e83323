// tonelock-sim bench: how fast the firmware's own tick runs on the host board.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "cli/stop_signals.h"
#include "cli/value_checks.h"
#include "commands.h"
#include "hostboard/firmware.h"
#include "sim/loop_sim.h"
#include "tick_levels.h"
#include "trace/tick_rate.h"

namespace sim {

namespace {
struct BenchOptions {
  control::ReferenceOptions reference;
  std::uint64_t ticks = 50'000'000;
};

// The reference is generated ahead, a block at a time, so only the tick is
// timed and memory stays the same whatever the number of ticks.
constexpr std::uint64_t kBlockTicks = std::uint64_t{1} << 20;

void run_bench(const BenchOptions& options) {
  auto next_level = tick_levels(options.reference, options.ticks);
  std::vector<std::uint8_t> levels(std::min(options.ticks, kBlockTicks));

  LoopSim loop;
  const cli::StopSignals stop;
  std::chrono::duration<double> elapsed{0};
  for (std::uint64_t done = 0; done < options.ticks;) {
    if (stop.requested())
      throw cli::Interrupted(fmt::format("interrupted by {} after {} of {} ticks", stop.name(), done, options.ticks));
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(options.ticks - done, levels.size()));
    for (std::size_t i = 0; i < n; ++i) levels[i] = next_level() ? 1 : 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < n; ++i) loop.step(levels[i] != 0);
    elapsed += std::chrono::steady_clock::now() - start;
    done += n;
  }

  const double rate = static_cast<double>(options.ticks) / elapsed.count();
  fmt::print("ticks: {}\nwall time: {:.3f} s\nticks per second: {:.0f}\nratio to the chip's 99,881 ticks/s: {:.1f}\n"
             "final K: {}\n",
             options.ticks, elapsed.count(), rate, rate / trace::kTickRate, K);
}
}  // namespace

void add_bench_command(CLI::App& app) {
  auto options = std::make_shared<BenchOptions>();
  auto* command = app.add_subcommand("bench", "Time the firmware's sample tick on the host board and compare "
                                               "with the chip's tick rate");
  options->reference.add_to(*command, {.required = false, .default_hz = "1000"});
  command->add_option("--ticks", options->ticks, "Number of sample ticks to time")
      ->capture_default_str()
      ->check(cli::in_range(std::uint64_t{1}, std::uint64_t{10'000'000'000}));
  command->callback([options] {
    options->reference.check_parsed();
    run_bench(*options);
  });
}

}  // namespace sim
