// The subcommands of tonelock-sim.
#pragma once

#include <CLI/CLI.hpp>

namespace sim {

void add_trace_command(CLI::App& app);
void add_bench_command(CLI::App& app);
void add_sweep_command(CLI::App& app);
void add_characterise_command(CLI::App& app);

}  // namespace sim
