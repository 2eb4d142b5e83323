#include "vboard/tool_options.h"

#include "cli/value_checks.h"
#include "vboard/setup_checks.h"

namespace vboard {

namespace {

void add_run_options(CLI::App& app, ToolOptions& o) {
  app.add_option("elf", o.elf, "Firmware image (ELF) to run")->required();
  app.add_option("--seconds", o.seconds, "Stop after this much simulated time (default 1 unless --ticks)");
  app.add_option("--ticks", o.ticks, "Stop after this many completed sample ticks (TIM5_IRQHandler runs)")
      ->check(cli::in_range(std::uint64_t{1}, std::uint64_t{1'000'000'000'000}));
  app.add_option("--speed", o.speed,
                 "Pace the run: simulated time follows wall time times this factor ('1' real time, '0.1', '4'), or "
                 "'max': as fast as it goes (the default; 1 with --serve). A run that cannot keep up goes flat out "
                 "and its summary says so; the pace never changes what the run computes")
      ->type_name("X|max")
      ->each([&o](const std::string&) { o.speed_given = true; });
  auto* serve = app.add_option("--serve", o.serve,
                               "Serve the live page on this TCP port of 127.0.0.1 (0: a free one): the display, the "
                               "scope, the loop's state and the signal generator's controls, and the API under it "
                               "(/api/state, /api/live, POST /api/ref ...). The first line on standard output is "
                               "'serving http://127.0.0.1:PORT/'. The run then goes on until the page or Ctrl-C ends "
                               "it, unless --seconds or --ticks is given")
                    ->type_name("PORT")
                    ->check(cli::in_range(0u, 65535u));
  app.add_flag("--hold", o.hold,
               "With --serve: once the run has ended, go on serving its end (the display, the fault and its "
               "registers, the summary) until Ctrl-C or POST /api/quit")
      ->needs(serve);
}

void add_machine_options(CLI::App& app, ToolOptions& o) {
  app.add_option("--timing", o.timing_name,
                 "How instructions become core cycles: 'chip' (the core's timings with the flash interface as "
                 "FLASH->ACR sets it and the buses' wait states), 'cortex-m4' (the core's instruction timings alone, "
                 "at zero wait states) or 'instruction' (one cycle each)")
      ->check(CLI::IsMember({"chip", "cortex-m4", "instruction"}))
      ->capture_default_str();
  app.add_option("--not-taken-fetch", o.not_taken_fetch,
                 "With --timing chip: a conditional branch that is not taken has fetched its target while it was "
                 "decoded; that line 'evicts' the one the flash interface's line buffer held, or the buffer 'keeps' "
                 "it (the documentation does not say)")
      ->check(CLI::IsMember({"evicts", "keeps"}))
      ->capture_default_str();
  app.add_option("--next-line-fetch", o.next_line_fetch,
                 "With --timing chip: the core's fetch queue asks for the next flash line's first word as soon as a "
                 "slot of it is free ('early'), or only when an instruction needs it ('on-demand'); the calibration "
                 "kit's 'refresh wait' and 'straight 2 lines' pages tell which a chip does (calibrate/README.md)")
      ->check(CLI::IsMember({"early", "on-demand"}))
      ->capture_default_str();
  app.add_option("--vdd", o.vdd,
                 "The board's supply in volts (VDD = VDDA): the flash's wait states are checked against it, and the "
                 "DAC's codes against the output buffer's range of 0.2 V to VDDA - 0.2 V; the waveforms show the DAC "
                 "channels in volts of it")
      ->check(cli::in_range(SetupChecks::kMinVdd, SetupChecks::kMaxVdd))
      ->capture_default_str();
  auto* gdb = app.add_option("--gdb", o.gdb,
                             "Serve gdb's remote protocol on this TCP port of 127.0.0.1 (0: a free one; the port "
                             "is printed). Board time stands still while gdb holds the core; a fault halts the "
                             "core for gdb instead of ending the run")
                  ->type_name("PORT")
                  ->check(cli::in_range(0u, 65535u));
  app.add_flag("--gdb-wait", o.gdb_wait, "With --gdb: hold the core at the reset vector until gdb attaches")->needs(gdb);
  app.add_flag("!--no-progress", o.progress, "No progress line on standard error (it shows only on a terminal)");
  app.add_flag("!--no-fast-forward", o.fast_forward,
               "Run every pass of the firmware's counted busy waits instead of taking them in one step (the "
               "results are the same; this is slower)");
  app.add_option("--no-cache", o.no_cache,
                 "Work out afresh every time what the board otherwise keeps from one run of a block to the next "
                 "(comma-separated): 'access' (which instruction made each peripheral access), 'waits' (each loop's "
                 "busy-wait analysis), 'chip-runs' (the chip timing model's runs of a block) or 'all'. The results "
                 "are the same; this is slower (for tests)")
      ->delimiter(',')
      ->check(CLI::IsMember({"access", "waits", "chip-runs", "all"}))
      ->type_name("NAME[,NAME...]");
  app.add_option("--explain-loop", o.explain_loops,
                 "After the run, account for the loop that starts at this address (hex, or SYMBOL[+OFFSET]) under "
                 "every timing model, with the flash as the run left FLASH->ACR: its blocks, its flash lines, the "
                 "cycles of a pass under 'chip' (both --not-taken-fetch), 'cortex-m4' and 'instruction', and the chip "
                 "model's reads of the flash array in a pass, as a Markdown table after the summary (repeatable: a "
                 "row each)")
      ->type_name("ADDR");
}

}  // namespace

void add_tool_options(CLI::App& app, ToolOptions& o) {
  add_run_options(app, o);
  o.reference.add_to(app, {.required = false, .default_hz = std::nullopt});
  o.outputs.add_to(app);
  o.console.add_to(app);
  o.probes.add_to(app);
  add_machine_options(app, o);
  add_scenario_options(app, o);
  const auto outputs = OutputOptions::names();
  cli::check_values(app, outputs);
}

void check_parsed(const ToolOptions& o) {
  o.reference.check_parsed();
  check_scenario_options(o);
  o.console.check_parsed();
  o.probes.check_parsed();
  // Several scenarios are several runs, each in a process of its own: a page shows one.
  if (o.serve && o.scenarios.size() > 1)
    throw CLI::ValidationError("--serve", "shows one run: give it one --scenario at a time");
}

}  // namespace vboard
