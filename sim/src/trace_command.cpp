// tonelock-sim trace: one CSV row per sample tick on standard output.
#include <fmt/format.h>

#include <cstdio>
#include <memory>

#include "commands.h"
#include "reference_options.h"
#include "sim/loop_sim.h"
#include "trace/tick_csv.h"

namespace sim {

namespace {
struct TraceOptions {
  ReferenceOptions reference;
  std::uint64_t ticks = 0;
};

void run_trace(const TraceOptions& options) {
  // Every input is checked before the first row, so a bad run prints no CSV.
  auto next_level = options.reference.make_source(options.ticks);
  LoopSim loop;
  trace::CsvWriter csv(stdout);
  for (std::uint64_t t = 0; t < options.ticks; ++t) csv.write(loop.tick(next_level()));
  csv.flush();
}
}  // namespace

void add_trace_command(CLI::App& app) {
  auto options = std::make_shared<TraceOptions>();
  auto* command = app.add_subcommand("trace", "Write a CSV trace of the tracking loop, one row a sample tick: "
                                               "tick,ref,InPat,dK,K,ptrTable,pe10,dac1,dac2");
  options->reference.add_to(*command, true);
  command->add_option("--ticks", options->ticks, "Number of sample ticks to run, from tick 1")
      ->required()
      ->check(CLI::Number)
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1'000'000'000'000}));
  command->callback([options] { run_trace(*options); });
}

}  // namespace sim
