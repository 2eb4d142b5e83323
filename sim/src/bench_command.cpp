// tonelock-sim bench: how fast the firmware's own tick runs on the host board.
#include <fmt/format.h>

#include <chrono>
#include <memory>

#include "commands.h"
#include "hostboard/firmware.h"
#include "reference_options.h"
#include "sim/loop_sim.h"

namespace sim {

namespace {
constexpr double kRealTickRate = 84e6 / 841;  // 99,881 ticks a second on the chip

struct BenchOptions {
  ReferenceOptions reference;
  std::uint64_t ticks = 50'000'000;
};

void run_bench(const BenchOptions& options) {
  // The reference is generated ahead, so only the tick is timed.
  auto next_level = options.reference.make_source(options.ticks);
  std::vector<std::uint8_t> levels(options.ticks);
  for (auto& level : levels) level = next_level() ? 1 : 0;

  LoopSim loop;
  const auto start = std::chrono::steady_clock::now();
  for (const std::uint8_t level : levels) loop.step(level != 0);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  const double rate = static_cast<double>(options.ticks) / elapsed.count();
  fmt::print("ticks: {}\nwall time: {:.3f} s\nticks per second: {:.0f}\nratio to the chip's 99,881 ticks/s: {:.1f}\n"
             "final K: {}\n",
             options.ticks, elapsed.count(), rate, rate / kRealTickRate, K);
}
}  // namespace

void add_bench_command(CLI::App& app) {
  auto options = std::make_shared<BenchOptions>();
  auto* command = app.add_subcommand("bench", "Time the firmware's sample tick on the host board and compare "
                                               "with the chip's tick rate");
  options->reference.add_to(*command, false);
  command->add_option("--ticks", options->ticks, "Number of sample ticks to time")
      ->capture_default_str()
      ->check(CLI::Number)
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{10'000'000'000}));
  command->callback([options] { run_bench(*options); });
}

}  // namespace sim
