// The files tonelock-sim characterise writes: points.csv, summary.json,
// datasheet.md, and datasheet.png through the plot program; each is made as
// text here and written through an output file opened before the run.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "outputs/output_file.h"
#include "sim/characterise.h"

namespace sim {

struct RunFacts {
  bool quick = false;
  unsigned jobs = 1;
  double wall_seconds = 0;
  std::uint64_t ticks = 0;
  std::size_t points = 0;
  unsigned rounds = 0;
};

// One row a point; only the points marked done when a run was cut short.
std::string points_csv(const std::vector<PlannedPoint>& points, const std::vector<PointResult>& results,
                       const std::vector<bool>& done);
std::string summary_json(const Datasheet& d, const RunFacts& run);
std::string datasheet_md(const Datasheet& d, const RunFacts& run);
// What a run at this scale searched, in one line: the scan steps, phases and
// seeds (for the quick run, against the full run's).
std::string resolution_line(const Scale& scale);
// The plot program, datasheet_plot.py (see outputs::find_helper_program),
// found before the run; throws std::runtime_error where it is missing.
std::filesystem::path datasheet_plot_program();
// Runs it on the written points.csv and summary.json in dir, the picture
// going to png; a failed plot leaves no picture behind.
void draw_datasheet_png(const std::filesystem::path& program, const std::filesystem::path& dir, outputs::OutputFile& png);

}  // namespace sim
