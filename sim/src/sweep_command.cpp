// tonelock-sim sweep: the loop against many reference frequencies, one line each.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "cli/stop_signals.h"
#include "cli/value_checks.h"
#include "commands.h"
#include "outputs/output_file.h"
#include "sim/measure.h"
#include "sim/workers.h"
#include "cli/input_error.h"
#include "control/reference_fields.h"
#include "trace/tick_rate.h"

namespace sim {

namespace {
struct SweepOptions {
  double from = 200, to = 45000;
  unsigned count = 300;
  std::uint64_t ticks = 100'000;
  double settle = 0.5;  // fraction of the run before K is judged
  std::string duty = "0.5";
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
};

void run_sweep(const SweepOptions& o) {
  if (o.to < o.from) throw cli::InputError("--to must not be below --from");
  const auto start = std::chrono::steady_clock::now();
  std::vector<PointPlan> points;
  std::vector<double> hertz;
  for (unsigned i = 0; i < o.count; ++i) {
    // Logarithmic steps: the loop's behaviour scales with frequency.
    const double hz = o.count == 1 ? o.from : o.from * std::pow(o.to / o.from, i / (o.count - 1.0));
    control::ReferenceFields fields;
    fields.hz = fmt::format("{:.6f}", hz);  // six places: exact for the tick grid's integer arithmetic
    fields.duty = o.duty;
    PointPlan p;
    p.reference = *control::check_reference(fields, control::command_line_name).wave;
    p.ticks = o.ticks;
    p.window = o.ticks - static_cast<std::uint64_t>(static_cast<double>(o.ticks) * o.settle);
    points.push_back(std::move(p));
    hertz.push_back(hz);
  }
  // The table goes to standard output, checked before the first point runs.
  auto out = outputs::OutputFile::open("-", "sweep table");
  const cli::StopSignals stop;
  const PointRun run = run_points(
      points.size(), o.jobs, [&](std::size_t i) { return measure(points[i], [&] { return stop.requested(); }); }, [](std::size_t) {},
      [&] { return stop.requested(); });
  out.write("hz,ideal_K,K_min,K_max,tracked_hz,K_mean,nco_hz,error_ppm,locked\n");
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!run.done[i]) continue;
    const PointResult& r = run.results[i];
    fmt::format_to(std::back_inserter(out.buffer()), "{:.6f},{:.2f},{},{},{:.1f},{:.3f},{:.3f},{:.2f},{}\n", hertz[i],
                   hertz[i] * 65536 / kTickRate, r.k_min, r.k_max, (r.k_min + r.k_max) / 2.0 * kTickRate / 65536,
                   r.k_mean, r.nco_hz, r.error_ppm, r.locked ? 1 : 0);
    out.written();
  }
  if (run.stopped) {
    const std::string what = fmt::format("interrupted by {}: {} of {} frequencies measured", stop.name(),
                                         run.finished(), points.size());
    out.write(fmt::format("# incomplete: {}\n", what));
    out.close();
    throw cli::Interrupted(what);
  }
  out.close();
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  fmt::print(stderr, "{} frequencies x {} ticks in {:.2f} s\n", o.count, o.ticks, wall.count());
}
}  // namespace

void add_sweep_command(CLI::App& app) {
  auto o = std::make_shared<SweepOptions>();
  auto* command = app.add_subcommand(
      "sweep", "Run the loop from power-up against square waves of many frequencies and print, for each, K once "
               "settled, the NCO's mean frequency and whether it locked (CSV; lock as in characterise)");
  constexpr double kHalfTickRate = trace::kTickRate / 2;
  command->add_option("--from", o->from, "Lowest reference frequency in hertz")
      ->capture_default_str()->check(cli::in_range(1.0, kHalfTickRate));
  command->add_option("--to", o->to, "Highest reference frequency in hertz, up to half the tick rate (49940.5)")
      ->capture_default_str()->check(cli::in_range(1.0, kHalfTickRate));
  command->add_option("--count", o->count, "Number of frequencies, logarithmically spaced")
      ->capture_default_str()->check(cli::in_range(1u, 100'000u));
  command->add_option("--ticks", o->ticks, "Sample ticks run at each frequency")
      ->capture_default_str()->check(cli::in_range(std::uint64_t{2}, std::uint64_t{1'000'000'000}));
  command->add_option("--settle", o->settle, "Fraction of each run left out before K is judged")
      ->capture_default_str()->check(cli::in_range(0.0, 0.99));
  command->add_option("--duty", o->duty, "Duty of the square waves, 0 to 1")->capture_default_str();
  command->add_option("--jobs", o->jobs, "Worker processes (default: one per hardware thread)")
      ->capture_default_str()->check(cli::in_range(1u, 1024u));
  command->callback([o] { run_sweep(*o); });
}

}  // namespace sim
