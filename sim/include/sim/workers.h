// Runs independent points on several cores. The firmware's loop state is a
// set of plain globals (as on the chip) and one host board is bound at a
// time, so one process runs one loop: the points go to forked worker
// processes, each with its own copy of the firmware, and their results come
// back through shared memory.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "sim/measure.h"

namespace sim {

// What a run of points left: every result, and which points finished (all
// of them unless the run was stopped).
struct PointRun {
  std::vector<PointResult> results;
  std::vector<bool> done;
  bool stopped = false;
  std::size_t finished() const;
};

// Evaluates run(i) for i in [0, count) on `jobs` processes (in this one when
// jobs is 1), calling progress(done) now and then from this process. Points
// should be ordered longest first. Throws std::runtime_error when a worker
// fails. When stop() turns true the run ends at the next safe point: in one
// process between points, or within one when run(i) throws PointStopped;
// with workers at once (they are ended and their points in hand left undone).
PointRun run_points(std::size_t count, unsigned jobs, const std::function<PointResult(std::size_t)>& run,
                    const std::function<void(std::size_t done)>& progress, const std::function<bool()>& stop);

// The same without a stop: every result.
std::vector<PointResult> run_points(std::size_t count, unsigned jobs, const std::function<PointResult(std::size_t)>& run,
                                    const std::function<void(std::size_t done)>& progress);

}  // namespace sim
