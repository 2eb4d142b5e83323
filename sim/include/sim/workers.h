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

// Evaluates run(i) for i in [0, count) on `jobs` processes (in this one when
// jobs is 1), calling progress(done) now and then from this process. Points
// should be ordered longest first. Throws std::runtime_error when a worker fails.
std::vector<PointResult> run_points(std::size_t count, unsigned jobs, const std::function<PointResult(std::size_t)>& run,
                                    const std::function<void(std::size_t done)>& progress);

}  // namespace sim
