// tonelock-vboard: runs the firmware image on an emulated STM32F407 whose
// peripherals are the board models, and reports what the board shows.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>

#include "cli/closed_pipe.h"
#include "cli/input_error.h"
#include "cli/main_guard.h"
#include "cli/stop_signals.h"
#include "cli/usage_errors.h"
#include "cli/version.h"
#include "outputs/output_file.h"
#include "vboard/board_run.h"
#include "vboard/exit_statuses.h"
#include "vboard/judged_runs.h"
#include "vboard/tool_options.h"
#include "vboard/unicorn_cpu.h"

namespace {

using namespace vboard;

constexpr const char* kCutShort =
    "Outputs cut short (a fault, an interrupt, another output that failed) say so: the CSV\n"
    "ends with a '# incomplete: <why>' line, the VCD with a $comment, the session's metadata\n"
    "with a comment; the summary says \"cut short\".";

// SIGINT and SIGTERM (caught from the start of main) stop the run at its
// next boundary, after the tick in hand (whole rows), or end a wait for gdb
// or for the other end of a FIFO. Everything the user gave is checked before
// the board starts.
int run(const ToolOptions& o) {
  if (o.judged()) return run_judged(o);
  RunPlan plan = plan_run(o);
  BoardRun board(o, plan);
  return board.report(board.run(plan.until));
}

void say(const std::exception& e) { fmt::print(stderr, "tonelock-vboard: {}\n", cli::one_line(e.what())); }

int tool_main(int argc, char** argv) {
  CLI::App app{"Runs a firmware image (the real tonelock.elf) on a virtual STM32F407 board: an emulated Cortex-M4 "
               "whose peripherals are the board models. Time is counted in core cycles (see --timing)."};
  app.name("tonelock-vboard");
  app.set_version_flag("--version",
                       fmt::format("tonelock-vboard {}\nCPU emulator: unicorn {}", cli::kVersion, unicorn_version()),
                       "Print the version and the CPU emulator's (the library loaded) and exit");
  app.footer(cli::exit_status_help(kBoardExitStatuses) + kCutShort + "\n");
  ToolOptions o;
  add_tool_options(app, o);
  cli::report_write_failures();
  try {
    app.parse(argc, argv);
    check_parsed(o);
  } catch (const CLI::CallForHelp& e) {
    return cli::print_and_exit(app, e);
  } catch (const CLI::CallForVersion& e) {
    return cli::print_and_exit(app, e);
  } catch (const CLI::ParseError& e) {
    fmt::print(stderr, "tonelock-vboard: {} (see --help)\n", cli::one_line(cli::usage_error(app, e)));
    return kUsage;
  }
  try {
    const int status = run(o);
    outputs::check_standard_output();  // the summary too: a full disk is an error, not a silent success
    return status;
  } catch (const cli::InputError& e) {
    say(e);
    return kUsage;
  } catch (const BadElf& e) {
    say(e);
    return kUsage;
  } catch (const outputs::OutputError& e) {
    if (cli::standard_output_reader_gone()) cli::end_on_closed_pipe();
    say(e);
    return kError;
  } catch (const cli::WaitAbandoned& e) {
    // Before the run: an output's FIFO had no reader yet.
    fmt::print(stderr, "tonelock-vboard: interrupted by {}: {}\n", cli::stop_signal_name(), cli::one_line(e.what()));
    return kInterrupted;
  } catch (const std::exception& e) {
    say(e);
    return kError;
  }
}

}  // namespace

int main(int argc, char** argv) {
  cli::catch_stop_signals();
  return cli::run_guarded(tool_main, argc, argv);
}
