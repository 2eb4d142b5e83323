// tonelock-sim characterise: the loop's datasheet in one run, on every core.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <numeric>
#include <thread>

#include "characterise.h"
#include "commands.h"
#include "datasheet_files.h"
#include "trace/reference.h"
#include "sim/workers.h"

namespace sim {

namespace {
struct CharacteriseOptions {
  bool quick = false;
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  std::string out;
  bool progress = true;
};

// Runs the points, longest first, with a progress line on a terminal.
std::vector<PointResult> run_all(const std::vector<PlannedPoint>& points, unsigned jobs, bool progress,
                                 const char* stage, std::chrono::steady_clock::time_point start) {
  std::vector<std::size_t> order(points.size());
  std::iota(order.begin(), order.end(), 0);
  const auto cost = [&](std::size_t i) {
    const auto& r = points[i].plan.reference;
    return points[i].plan.ticks * (r.jitter.numerator != 0 ? 3 : 1) * (points[i].plan.watch_slip ? 3 : 1);
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return cost(a) > cost(b); });
  const auto sorted = run_points(
      points.size(), jobs, [&](std::size_t i) { return measure(points[order[i]].plan); },
      [&](std::size_t done) {
        if (!progress) return;
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        fmt::print(stderr, "\r\033[Kcharacterise: {} {}/{} points, {:.1f} s", stage, done, points.size(), wall.count());
        std::fflush(stderr);
      });
  std::vector<PointResult> results(points.size());
  for (std::size_t i = 0; i < order.size(); ++i) results[order[i]] = sorted[i];
  return results;
}

void run_characterise(const CharacteriseOptions& o) {
  const std::filesystem::path dir(o.out);
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error || !std::filesystem::is_directory(dir))
    throw trace::InputError(fmt::format("--out {}: cannot create the directory", o.out));
  const Scale scale = Scale::of(o.quick);
  const bool progress = o.progress && ::isatty(STDERR_FILENO);
  const auto start = std::chrono::steady_clock::now();

  auto points = plan_first(scale);
  auto results = run_all(points, o.jobs, progress, "sweep", start);
  auto edges = plan_edges(scale, points, results);
  const auto edge_results = run_all(edges, o.jobs, progress, "lock-range edges", start);
  points.insert(points.end(), edges.begin(), edges.end());
  results.insert(results.end(), edge_results.begin(), edge_results.end());
  if (progress) fmt::print(stderr, "\r\033[K");

  const Datasheet sheet = summarise(scale, points, results);
  RunFacts run{o.quick, o.jobs, 0, 0};
  for (const auto& p : points) run.ticks += p.plan.ticks;
  run.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  write_points_csv(dir / "points.csv", points, results);
  write_summary_json(dir / "summary.json", sheet, run);
  write_datasheet_md(dir / "datasheet.md", sheet, run);
  draw_datasheet_png(dir);
  fmt::print("{} points, {} ticks in {:.1f} s on {} processes\n", points.size(), run.ticks, run.wall_seconds, o.jobs);
  fmt::print("lock range {:.1f} to {:.1f} Hz, hold range {:.1f} to {:.1f} Hz, display {:+.0f} ppm\n",
             sheet.lock_range.low, sheet.lock_range.high, sheet.hold_range.low, sheet.hold_range.high,
             sheet.display_error_ppm);
  fmt::print("wrote {}\n", (dir / "datasheet.md").string());
}
}  // namespace

void add_characterise_command(CLI::App& app) {
  auto o = std::make_shared<CharacteriseOptions>();
  auto* command = app.add_subcommand(
      "characterise",
      "Measure the loop's datasheet: lock and hold range, static error, ripple, lock times, duty and noise "
      "tolerance. Writes DIR/datasheet.md, datasheet.png, points.csv and summary.json");
  command->add_flag("--quick", o->quick, "Fewer and shorter points: the same figures, coarser (about a tenth of the time)");
  command->add_option("--jobs", o->jobs, "Worker processes (default: one per hardware thread)")
      ->capture_default_str()
      ->check(CLI::Range(1u, 1024u));
  command->add_option("--out", o->out, "Directory for the datasheet files (created if missing)")->required();
  command->add_flag("!--no-progress", o->progress, "No progress line on standard error (it shows only on a terminal)");
  command->callback([o] { run_characterise(*o); });
}

}  // namespace sim
