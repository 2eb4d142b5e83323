// The files tonelock-sim characterise writes: points.csv, summary.json,
// datasheet.md, and datasheet.png through the plot program.
#pragma once

#include <filesystem>
#include <vector>

#include "characterise.h"

namespace sim {

struct RunFacts {
  bool quick = false;
  unsigned jobs = 1;
  double wall_seconds = 0;
  std::uint64_t ticks = 0;
};

void write_points_csv(const std::filesystem::path& file, const std::vector<PlannedPoint>& points,
                      const std::vector<PointResult>& results);
void write_summary_json(const std::filesystem::path& file, const Datasheet& d, const RunFacts& run);
void write_datasheet_md(const std::filesystem::path& file, const Datasheet& d, const RunFacts& run);
// Runs datasheet_plot.py (next to this program, or in ../share/tonelock) with python3.
void draw_datasheet_png(const std::filesystem::path& dir);

}  // namespace sim
