// tonelock-sim trace: one CSV row per sample tick on standard output.
#include <fmt/format.h>

#include <cstdio>
#include <memory>

#include "cli/stop_signals.h"
#include "cli/value_checks.h"
#include "commands.h"
#include "outputs/output_file.h"
#include "sim/loop_sim.h"
#include "sim/measure.h"
#include "tick_levels.h"
#include "cli/input_error.h"
#include "outputs/tick_csv.h"

namespace sim {

namespace {
struct TraceOptions {
  control::ReferenceOptions reference;
  std::uint64_t ticks = 0;
};

void run_trace(const TraceOptions& options) {
  // Every input is checked before the first row, so a bad run prints no CSV;
  // only a stream of --ref-bits levels can turn out bad (or short) later,
  // and the trace then says so.
  auto next_level = tick_levels(options.reference, options.ticks);
  for (const std::string& w : reference_warnings(options.reference)) fmt::print(stderr, "tonelock-sim: warning: {}\n", w);
  auto out = outputs::OutputFile::open("-", "trace");
  const cli::StopSignals stop;
  LoopSim loop;
  outputs::CsvWriter csv(out);
  // A stop ends the trace after whole rows with its marker; a reader of the
  // trace or a writer of the levels that keeps the tool waiting then is left
  // with whole rows (and perhaps without the marker).
  const auto stop_after = [&](std::uint64_t t) {
    const std::string what = fmt::format("interrupted by {} after tick {} of {}", stop.name(), t, options.ticks);
    try {
      csv.mark_incomplete(what);
      out.close();
    } catch (const cli::WaitAbandoned&) {
    }
    throw cli::Interrupted(what);
  };
  for (std::uint64_t t = 0; t < options.ticks; ++t) {
    if (stop.requested()) [[unlikely]]
      stop_after(t);
    bool level = false;
    try {
      level = next_level();
      csv.write(loop.tick(level));
    } catch (const cli::InputError& e) {
      csv.mark_incomplete(e.what());
      out.close();
      throw;
    } catch (const cli::WaitAbandoned&) {
      stop_after(t);
    }
  }
  out.close();
}
}  // namespace

void add_trace_command(CLI::App& app) {
  auto options = std::make_shared<TraceOptions>();
  auto* command = app.add_subcommand("trace", "Write a CSV trace of the tracking loop, one row a sample tick: "
                                               "tick,ref,InPat,dK,K,ptrTable,pe10,dac1,dac2");
  options->reference.add_to(*command, {.required = true, .default_hz = std::nullopt});
  command->add_option("--ticks", options->ticks, "Number of sample ticks to run, from tick 1")
      ->required()
      ->check(cli::in_range(std::uint64_t{1}, std::uint64_t{1'000'000'000'000}));
  command->callback([options] {
    options->reference.check_parsed();
    run_trace(*options);
  });
}

}  // namespace sim
