// tonelock-sim: drives the firmware's own table fill and sample tick on the
// host board models, far faster than real time.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <exception>

#include "cli/closed_pipe.h"
#include "cli/exit_status.h"
#include "cli/main_guard.h"
#include "cli/stop_signals.h"
#include "cli/usage_errors.h"
#include "cli/value_checks.h"
#include "cli/version.h"
#include "commands.h"
#include "outputs/output_file.h"
#include "cli/input_error.h"

namespace {
int tool_main(int argc, char** argv) {
  CLI::App app{"Runs the firmware's tracking loop (table fill and sample tick) on the host board models."};
  app.name("tonelock-sim");
  app.set_version_flag("--version", fmt::format("tonelock-sim {}", cli::kVersion), "Print the version and exit");
  app.footer(cli::exit_status_help());
  app.require_subcommand(1);
  sim::add_trace_command(app);
  sim::add_bench_command(app);
  sim::add_sweep_command(app);
  sim::add_characterise_command(app);
  cli::check_values(app, {"--out"});
  cli::report_write_failures();
  try {
    app.parse(argc, argv);
    outputs::check_standard_output();
  } catch (const CLI::CallForHelp& e) {
    return cli::print_and_exit(app, e);
  } catch (const CLI::CallForAllHelp& e) {
    return cli::print_and_exit(app, e);
  } catch (const CLI::CallForVersion& e) {
    return cli::print_and_exit(app, e);
  } catch (const CLI::ParseError& e) {
    fmt::print(stderr, "tonelock-sim: {} (see --help)\n", cli::one_line(cli::usage_error(app, e)));
    return cli::kBadInput;
  } catch (const cli::InputError& e) {
    fmt::print(stderr, "tonelock-sim: {}\n", cli::one_line(e.what()));
    return cli::kBadInput;
  } catch (const cli::Interrupted& e) {
    std::fflush(stdout);
    fmt::print(stderr, "tonelock-sim: {}\n", cli::one_line(e.what()));
    return cli::kInterrupted;
  } catch (const cli::WaitAbandoned& e) {  // a stop while an output or the levels kept the tool waiting
    fmt::print(stderr, "tonelock-sim: interrupted by {}: {}\n", cli::stop_signal_name(), cli::one_line(e.what()));
    return cli::kInterrupted;
  } catch (const std::exception& e) {
    if (cli::standard_output_reader_gone()) cli::end_on_closed_pipe();
    fmt::print(stderr, "tonelock-sim: {}\n", cli::one_line(e.what()));
    return cli::kToolError;
  }
  return cli::kDone;
}

}  // namespace

int main(int argc, char** argv) {
  cli::catch_stop_signals();
  return cli::run_guarded(tool_main, argc, argv);
}
