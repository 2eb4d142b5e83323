// tonelock-sim: drives the firmware's own table fill and sample tick on the
// host board models, far faster than real time.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <exception>

#include "commands.h"
#include "trace/reference.h"

int main(int argc, char** argv) {
  CLI::App app{"Runs the firmware's tracking loop (table fill and sample tick) on the host board models."};
  app.name("tonelock-sim");
  app.require_subcommand(1);
  sim::add_trace_command(app);
  sim::add_bench_command(app);
  sim::add_sweep_command(app);
  sim::add_characterise_command(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    fmt::print(stderr, "tonelock-sim: {} (see --help)\n", e.what());
    return 2;
  } catch (const trace::InputError& e) {
    fmt::print(stderr, "tonelock-sim: {}\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    fmt::print(stderr, "tonelock-sim: {}\n", e.what());
    return 1;
  }
  return 0;
}
