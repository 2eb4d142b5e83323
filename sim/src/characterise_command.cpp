// tonelock-sim characterise: the loop's datasheet in one run, on every core.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <memory>
#include <numeric>
#include <optional>
#include <thread>

#include "characterise.h"
#include "cli/stop_signals.h"
#include "cli/value_checks.h"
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

// Runs the points, longest first, with a progress line on a terminal; a
// stop leaves the points not yet measured undone.
PointRun run_all(const std::vector<PlannedPoint>& points, unsigned jobs, bool progress, const char* stage,
                 std::chrono::steady_clock::time_point start, const cli::StopSignals& stop) {
  std::vector<std::size_t> order(points.size());
  std::iota(order.begin(), order.end(), 0);
  const auto cost = [&](std::size_t i) {
    const auto& r = points[i].plan.reference;
    return points[i].plan.ticks * (r.jitter.numerator != 0 ? 3 : 1) * (points[i].plan.watch_slip ? 3 : 1);
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return cost(a) > cost(b); });
  const auto sorted = run_points(
      points.size(), jobs, [&](std::size_t i) { return measure(points[order[i]].plan, [&] { return stop.requested(); }); },
      [&](std::size_t done) {
        if (!progress) return;
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        fmt::print(stderr, "\r\033[Kcharacterise: {} {}/{} points, {:.1f} s", stage, done, points.size(), wall.count());
        std::fflush(stderr);
      },
      [&] { return stop.requested(); });
  PointRun run{std::vector<PointResult>(points.size()), std::vector<bool>(points.size()), sorted.stopped};
  for (std::size_t i = 0; i < order.size(); ++i) {
    run.results[order[i]] = sorted.results[i];
    run.done[order[i]] = sorted.done[i];
  }
  return run;
}

// The files of the datasheet, opened (and so checked) before any point runs.
struct DatasheetFiles {
  std::vector<outputs::OutputFile> files;
  outputs::OutputFile &points, &summary, &sheet, &picture;
  explicit DatasheetFiles(const std::filesystem::path& dir)
      : files(outputs::open_outputs({{{"--out", (dir / "points.csv").string(), "points file"},
                                      {"--out", (dir / "summary.json").string(), "summary file"},
                                      {"--out", (dir / "datasheet.md").string(), "datasheet"},
                                      {"--out", (dir / "datasheet.png").string(), "datasheet picture"}}})),
        points(files[0]),
        summary(files[1]),
        sheet(files[2]),
        picture(files[3]) {}
};

// A run cut short keeps the points it measured, says so in each file, and
// draws no figures from a part of the plan.
[[noreturn]] void write_interrupted(DatasheetFiles& out, const std::vector<PlannedPoint>& points, const PointRun& run,
                                    std::size_t planned, const std::string& signal, const std::filesystem::path& dir) {
  const std::string what =
      fmt::format("interrupted by {}: {} of {} points measured", signal, run.finished(), planned);
  out.points.write(points_csv(points, run.results, run.done));
  out.points.write(fmt::format("# incomplete: {}\n", what));
  out.points.close();
  nlohmann::ordered_json j;
  j["interrupted"] = true;
  j["points_measured"] = run.finished();
  j["points_planned"] = planned;
  out.summary.write(j.dump(2) + "\n");
  out.summary.close();
  out.sheet.write(fmt::format("# tonelock: the loop's datasheet\n\nThe run was {}; no figures were drawn. "
                              "`points.csv` holds the points measured.\n", what));
  out.sheet.close();
  out.picture.discard();
  throw cli::Interrupted(fmt::format("{}; {} holds them", what, (dir / "points.csv").string()));
}

void run_characterise(const CharacteriseOptions& o) {
  const std::filesystem::path dir(o.out);
  const auto plot = datasheet_plot_program();
  std::error_code error;
  const bool existed = std::filesystem::exists(dir, error);
  std::filesystem::create_directories(dir, error);
  if (error || !std::filesystem::is_directory(dir))
    throw outputs::OutputError(fmt::format("--out {}: cannot create the directory", o.out));
  std::optional<DatasheetFiles> opened;
  try {
    opened.emplace(dir);
  } catch (const outputs::OutputError&) {
    if (!existed) std::filesystem::remove(dir, error);  // nothing of this run is left behind
    throw;
  }
  DatasheetFiles& out = *opened;
  const cli::StopSignals stop;
  const Scale scale = Scale::of(o.quick);
  const bool progress = o.progress && ::isatty(STDERR_FILENO);
  const auto start = std::chrono::steady_clock::now();

  auto points = plan_first(scale);
  PointRun first = run_all(points, o.jobs, progress, "sweep", start, stop);
  if (progress) fmt::print(stderr, "\r\033[K");
  if (first.stopped) write_interrupted(out, points, first, points.size(), stop.name(), dir);
  auto results = first.results;
  auto edges = plan_edges(scale, points, results);
  const PointRun edge_run = run_all(edges, o.jobs, progress, "lock-range edges", start, stop);
  if (progress) fmt::print(stderr, "\r\033[K");
  points.insert(points.end(), edges.begin(), edges.end());
  results.insert(results.end(), edge_run.results.begin(), edge_run.results.end());
  if (edge_run.stopped) {
    PointRun all{results, first.done, true};
    all.done.insert(all.done.end(), edge_run.done.begin(), edge_run.done.end());
    write_interrupted(out, points, all, points.size(), stop.name(), dir);
  }

  const Datasheet sheet = summarise(scale, points, results);
  RunFacts run{o.quick, o.jobs, 0, 0};
  for (const auto& p : points) run.ticks += p.plan.ticks;
  run.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.points.write(points_csv(points, results, std::vector<bool>(points.size(), true)));
  out.points.close();
  out.summary.write(summary_json(sheet, run));
  out.summary.close();
  out.sheet.write(datasheet_md(sheet, run));
  out.sheet.close();
  draw_datasheet_png(plot, dir, out.picture);
  out.picture.close();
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
      ->check(cli::in_range(1u, 1024u));
  command->add_option("--out", o->out, "Directory for the datasheet files (created if missing)")->required();
  command->add_flag("!--no-progress", o->progress, "No progress line on standard error (it shows only on a terminal)");
  command->callback([o] { run_characterise(*o); });
}

}  // namespace sim
