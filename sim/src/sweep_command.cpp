// tonelock-sim sweep: the loop against many reference frequencies, one line each.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "commands.h"
#include "sim/loop_sim.h"
#include "trace/reference.h"

namespace sim {

namespace {
constexpr double kTickRate = 84e6 / 841;

struct SweepOptions {
  double from = 200, to = 45000;
  unsigned count = 300;
  std::uint64_t ticks = 100'000;
  double settle = 0.5;  // fraction of the run before K is judged
};

// Decimal text with six places: exact for the square wave's integer arithmetic.
trace::Decimal as_decimal(double hz) {
  return trace::Decimal{static_cast<std::uint64_t>(std::llround(hz * 1e6)), 1'000'000};
}

void run_sweep(const SweepOptions& o) {
  if (o.to < o.from) throw trace::InputError("--to must not be below --from");
  const auto start = std::chrono::steady_clock::now();
  fmt::print("hz,ideal_K,K_min,K_max,tracked_hz\n");
  const auto judged_from = static_cast<std::uint64_t>(static_cast<double>(o.ticks) * o.settle);
  for (unsigned i = 0; i < o.count; ++i) {
    // Logarithmic steps: the loop's behaviour scales with frequency.
    const double hz = o.count == 1 ? o.from : o.from * std::pow(o.to / o.from, i / (o.count - 1.0));
    trace::SquareWave wave(as_decimal(hz), trace::Decimal{1, 2});
    LoopSim loop;
    std::int32_t k_min = 32768, k_max = 0;
    for (std::uint64_t t = 1; t <= o.ticks; ++t) {
      const auto r = loop.tick(wave.next());
      if (t > judged_from) {
        k_min = std::min(k_min, r.k);
        k_max = std::max(k_max, r.k);
      }
    }
    fmt::print("{:.6f},{:.2f},{},{},{:.1f}\n", hz, hz * 65536 / kTickRate, k_min, k_max,
               (k_min + k_max) / 2.0 * kTickRate / 65536);
  }
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  fmt::print(stderr, "{} frequencies x {} ticks in {:.2f} s\n", o.count, o.ticks, wall.count());
}
}  // namespace

void add_sweep_command(CLI::App& app) {
  auto o = std::make_shared<SweepOptions>();
  auto* command = app.add_subcommand("sweep", "Run the loop against square waves of many frequencies and print, "
                                               "for each, the range of K once settled (CSV)");
  command->add_option("--from", o->from, "Lowest reference frequency in hertz")
      ->capture_default_str()->check(CLI::Range(1.0, 49'000.0));
  command->add_option("--to", o->to, "Highest reference frequency in hertz")
      ->capture_default_str()->check(CLI::Range(1.0, 49'000.0));
  command->add_option("--count", o->count, "Number of frequencies, logarithmically spaced")
      ->capture_default_str()->check(CLI::Range(1u, 100'000u));
  command->add_option("--ticks", o->ticks, "Sample ticks run at each frequency")
      ->capture_default_str()->check(CLI::Range(std::uint64_t{2}, std::uint64_t{1'000'000'000}));
  command->add_option("--settle", o->settle, "Fraction of each run left out before K is judged")
      ->capture_default_str()->check(CLI::Range(0.0, 0.99));
  command->callback([o] { run_sweep(*o); });
}

}  // namespace sim
