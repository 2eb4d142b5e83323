// tonelock-vboard's command line: what to run, for how long, with what on
// PE15 (control/reference_options.h, shared with tonelock-sim), what to
// write (output_options.h), how the machine counts time, gdb, and the pace.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/supply.h"
#include "control/reference_options.h"
#include "vboard/console_options.h"
#include "vboard/probe_options.h"
#include "vboard/output_options.h"

namespace vboard {

struct ToolOptions {
  std::string elf;
  std::string seconds;
  std::uint64_t ticks = 0;
  control::ReferenceOptions reference;
  OutputOptions outputs;
  ConsoleOptions console;  // --uart, --uart-in, --itm
  ProbeOptions probes;     // --probe, --probe-csv
  bool progress = true;
  bool fast_forward = true;
  std::vector<std::string> no_cache;  // --no-cache: what the board works out afresh every time
  std::string timing_name = "chip";
  std::string not_taken_fetch = "evicts";
  std::string next_line_fetch = "early";
  double vdd = board::Supply::kDefaultVolts;
  std::optional<unsigned> gdb;  // --gdb PORT
  bool gdb_wait = false;
  std::optional<unsigned> serve;  // --serve PORT: the live page
  bool hold = false;              // --hold: serve the ended run until Ctrl-C
  bool speed_given = false;       // --speed was given (without it: max, or 1 with --serve)
  // --speed: a factor of real time or "max" (with --serve, 1 unless given).
  std::string speed = "max";
  // Scenarios (scenario_options.cpp): files, each its own run, --jobs at a
  // time; the command line's own expectations; the JUnit report.
  std::vector<std::string> scenarios;
  unsigned jobs = 1;
  std::vector<std::string> expect_display_hz;
  std::string expect_lock_within;
  std::string junit;
  bool judged() const { return !scenarios.empty() || !expect_display_hz.empty() || !expect_lock_within.empty(); }
  std::vector<std::string> explain_loops;  // --explain-loop: loops to account for after the run
};

// Adds every option of the tool to app, bound to o.
void add_tool_options(CLI::App& app, ToolOptions& o);
// --scenario, --jobs, --junit, --expect-display-hz, --expect-lock-within (after the others: they exclude some).
void add_scenario_options(CLI::App& app, ToolOptions& o);
// After parsing: the rules between options that CLI11 does not state
// (throws CLI::ValidationError).
void check_parsed(const ToolOptions& o);
void check_scenario_options(const ToolOptions& o);

}  // namespace vboard
