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

#include "cli/stop_signals.h"
#include "cli/value_checks.h"
#include "commands.h"
#include "sim/characterise.h"
#include "sim/datasheet_files.h"
#include "sim/workers.h"
#include "sim/staged_files.h"
#include "cli/input_error.h"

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
PointRun run_all(const std::vector<PlannedPoint>& points, unsigned jobs, bool progress, unsigned round,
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
        fmt::print(stderr, "\r\033[Kcharacterise: round {}, {}/{} points, {:.1f} s", round, done, points.size(), wall.count());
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

enum FileIndex : std::size_t { kPoints, kSummary, kSheet, kPicture };

// A run cut short keeps the points it measured, says so in each file, and
// draws no figures from a part of the search.
[[noreturn]] void write_interrupted(StagedFiles& out, const Characterisation& c, const std::vector<PlannedPoint>& round,
                                    const PointRun& run, const std::string& signal, const std::filesystem::path& dir) {
  auto points = c.points();
  points.insert(points.end(), round.begin(), round.end());
  auto results = c.results();
  results.insert(results.end(), run.results.begin(), run.results.end());
  std::vector<bool> done(c.points().size(), true);
  done.insert(done.end(), run.done.begin(), run.done.end());
  const std::size_t measured = c.points().size() + run.finished();
  // The search plans each round from the one before, so a whole run's count
  // is not known until it ends: what is known is a lower bound.
  const std::string what = fmt::format(
      "interrupted by {}: {} of the {} points planned so far measured, in round {} (later rounds are planned from "
      "the results, so a finished run measures at least that many)",
      signal, measured, points.size(), c.rounds());
  out.write([&] {
    out[kPoints].write(points_csv(points, results, done));
    out[kPoints].write(fmt::format("# incomplete: {}\n", what));
    nlohmann::ordered_json j;
    j["interrupted"] = true;
    j["points_measured"] = measured;
    j["points_planned"] = points.size();  // so far: each round is planned from the results of the last
    j["round"] = c.rounds();
    out[kSummary].write(j.dump(2) + "\n");
    out[kSheet].write(fmt::format("# tonelock: the loop's datasheet\n\nThe run was {}; no figures were drawn. "
                                  "`points.csv` holds the points measured.\n", what));
  });
  out.commit({true, true, true, false});
  throw cli::Interrupted(fmt::format("{}; {} holds them", what, (dir / "points.csv").string()));
}

void run_characterise(const CharacteriseOptions& o) {
  const std::filesystem::path dir(o.out);
  const auto plot = datasheet_plot_program();
  StagedFiles out(dir, {{"points.csv", "points file"},
                        {"summary.json", "summary file"},
                        {"datasheet.md", "datasheet"},
                        {"datasheet.png", "datasheet picture"}});
  const cli::StopSignals stop;
  const Scale scale = Scale::of(o.quick);
  const bool progress = o.progress && ::isatty(STDERR_FILENO);
  const auto start = std::chrono::steady_clock::now();
  if (o.quick) fmt::print("quick run: the full run's measurements at a coarser resolution: {}\n", resolution_line(scale));

  Characterisation c(scale);
  for (auto round = c.next_round(); !round.empty(); round = c.next_round()) {
    const PointRun run = run_all(round, o.jobs, progress, c.rounds(), start, stop);
    if (progress) fmt::print(stderr, "\r\033[K");
    if (run.stopped) write_interrupted(out, c, round, run, stop.name(), dir);
    c.record(run.results);
  }

  const Datasheet sheet = c.datasheet();
  RunFacts run{o.quick, o.jobs, 0, 0, c.points().size(), c.rounds()};
  for (const auto& p : c.points()) run.ticks += p.plan.ticks;
  run.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.write([&] {
    out[kPoints].write(points_csv(c.points(), c.results(), std::vector<bool>(c.points().size(), true)));
    out[kPoints].close();
    out[kSummary].write(summary_json(sheet, run));
    out[kSummary].close();
    out[kSheet].write(datasheet_md(sheet, run));
    draw_datasheet_png(plot, out.staging(), out[kPicture]);
  });
  out.commit({true, true, true, true});
  fmt::print("{} points in {} rounds, {} ticks in {:.1f} s on {} processes\n", run.points, run.rounds, run.ticks,
             run.wall_seconds, o.jobs);
  std::string islands;
  for (const Span& i : sheet.islands) islands += fmt::format("{}{:.1f} to {:.1f}", islands.empty() ? "" : ", ", i.from, i.to);
  fmt::print("lock range {:.1f} to {:.1f} Hz, hold range {:.1f} to {:.1f} Hz, display {:+.0f} ppm\n", sheet.lock_range.low,
             sheet.lock_range.high, sheet.hold_range.low, sheet.hold_range.high, sheet.display_error_ppm);
  fmt::print("unlocked islands: {}\n", islands.empty() ? "none" : islands + " Hz");
  fmt::print("wrote {}\n", (dir / "datasheet.md").string());
}
}  // namespace

void add_characterise_command(CLI::App& app) {
  auto o = std::make_shared<CharacteriseOptions>();
  auto* command = app.add_subcommand(
      "characterise",
      "Measure the loop's datasheet: lock and hold range, static error, ripple, lock times, duty and noise "
      "tolerance. Writes DIR/datasheet.md, datasheet.png, points.csv and summary.json");
  command->add_flag("--quick", o->quick,
                    "The same measurements on coarser searches (a wider scan step, fewer phases and seeds): the same "
                    "figures at a lower resolution, in a fraction of the time");
  command->add_option("--jobs", o->jobs, "Worker processes (default: one per hardware thread)")
      ->capture_default_str()
      ->check(cli::in_range(1u, 1024u));
  command->add_option("--out", o->out, "Directory for the datasheet files (created if missing)")->required();
  command->add_flag("!--no-progress", o->progress, "No progress line on standard error (it shows only on a terminal)");
  command->callback([o] { run_characterise(*o); });
}

}  // namespace sim
