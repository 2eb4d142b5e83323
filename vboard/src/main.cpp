// tonelock-vboard: runs the firmware image on an emulated STM32F407 whose
// peripherals are the board models, and reports what the board shows.
#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "cli/exit_status.h"
#include "cli/main_guard.h"
#include "cli/stop_signals.h"
#include "cli/value_checks.h"
#include "cli/version.h"
#include "outputs/output_file.h"
#include "outputs/run_plot.h"
#include "trace/decimal.h"
#include "trace/reference.h"
#include "trace/reference_signal.h"
#include "vboard/board_monitor.h"
#include "vboard/gdb_server.h"
#include "vboard/machine.h"
#include "vboard/probes.h"
#include "vboard/run_outputs.h"
#include "vboard/stm32f407_board.h"
#include "vboard/summary.h"
#include "vboard/unicorn_cpu.h"

namespace {

using vboard::Outcome;

enum Status : int {
  kOk = cli::kDone, kError = cli::kToolError, kUsage = cli::kBadInput, kFirmwareFault = 3, kBusFault = 4,
  kEmulatorError = 5, kBoardLimit = 6, kInterrupted = cli::kInterrupted,
};

constexpr const char* kBoardExitStatuses =
    "  3    the firmware faulted: a HardFault it never left, a lockup, an endless loop in a\n"
    "       handler (HardFault_Handler, Default_Handler), or a wait for an event that never comes\n"
    "  4    a bus fault: an access to unmapped memory or to a register the board does not model\n"
    "  5    the CPU emulator gave up (an error of its own)\n"
    "  6    the board's limit: the firmware used a mode or feature the board's models do not\n"
    "       have (the run ends there, with its summary; the error names what)\n"
    "  130  also when gdb ends the run (kill), unless the core was halted on a fault (3 or 4)\n"
    "Outputs cut short (a fault, an interrupt, another output that failed) say so: the CSV\n"
    "ends with a '# incomplete: <why>' line, the VCD with a $comment, the session's metadata\n"
    "with a comment; the summary says \"cut short\".";

constexpr std::uint64_t kDefaultSessionRate = 10'000'000;
constexpr double kNominalTickRate = 84e6 / 841;

struct Options {
  std::string elf;
  std::string seconds;
  std::uint64_t ticks = 0;
  trace::ReferenceText reference;
  std::string ref_bits;
  int ref_level = 0;
  std::string csv, vcd, sr, gtkw, plot, lcd_png, plot_window;
  std::uint64_t sr_rate = kDefaultSessionRate;
  bool progress = true;
  bool fast_forward = true;
  std::vector<std::string> no_cache;  // --no-cache: what the board works out afresh every time
  std::string timing_name = "chip";
  std::string not_taken_fetch = "evicts";
  double vdd = board::Supply::kDefaultVolts;
  // The output options as parsed, to tell an empty value from one not given.
  std::vector<std::pair<CLI::Option*, std::string*>> outputs;
  std::optional<unsigned> gdb;  // --gdb PORT
  bool gdb_wait = false;
};

// What drives PE15, for gdb's "monitor ref".
vboard::ReferenceSetting describe_reference(const Options& o) {
  const trace::ReferenceText& r = o.reference;
  if (!r.hz.empty()) return {fmt::format("square wave {} Hz, duty {}", r.hz, r.duty), false};
  if (!r.steps.empty()) return {fmt::format("square wave stepping \"{}\"", r.steps), false};
  if (!o.ref_bits.empty()) return {fmt::format("the levels of {}, one before each sample tick", o.ref_bits), true};
  return {o.ref_level != 0 ? "held high" : "held low", false};
}

vboard::Seconds to_seconds(const trace::Decimal& d) {
  return static_cast<vboard::Seconds>(d.numerator) / static_cast<vboard::Seconds>(d.denominator);
}

trace::Decimal decimal(const std::string& text, const char* option) {
  const auto d = trace::parse_decimal(text);
  if (!d) throw trace::InputError(fmt::format("{} {}: expected a plain non-negative decimal", option, trace::shown(text)));
  return *d;
}

const char* outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::completed: return "completed";
    case Outcome::firmware_fault: return "firmware fault";
    case Outcome::bus_fault: return "bus fault";
    case Outcome::emulator_error: return "emulator error";
    case Outcome::board_limit: return "board limit";
  }
  return "stopped";
}

// The outputs the user asked for: an option given (even with an empty value) is asked for.
vboard::OutputPaths output_paths(const Options& o, double plot_window) {
  vboard::OutputPaths paths;
  const std::pair<const char*, std::optional<std::string>*> slots[] = {
      {"--csv", &paths.csv}, {"--vcd", &paths.vcd}, {"--sr", &paths.sr},
      {"--gtkw", &paths.gtkw}, {"--plot", &paths.plot}, {"--lcd-png", &paths.lcd_png}};
  for (const auto& [option, value] : o.outputs)
    for (const auto& [name, slot] : slots)
      if (option->get_name() == name && option->count() > 0) *slot = *value;
  paths.sr_rate = o.sr_rate;
  paths.plot_window = plot_window;
  return paths;
}

int run(const Options& o) {
  // SIGINT and SIGTERM (caught from the start of main) stop the run at its
  // next scheduling point, after the tick in hand (whole rows), or end a wait
  // for gdb or for the other end of a FIFO.
  const cli::StopSignals stop;
  // Everything the user gave is checked before the board starts.
  std::optional<vboard::Seconds> until;
  if (!o.seconds.empty()) {
    const auto s = decimal(o.seconds, "--seconds");
    if (s.numerator == 0) throw trace::InputError("--seconds must be above 0");
    until = to_seconds(s);
  }
  if (!until && o.ticks == 0) until = 1;

  std::unique_ptr<vboard::SignalSource> source;
  std::optional<trace::ReferenceSignal> signal;
  std::optional<trace::RefBits> bits;
  if (!o.reference.hz.empty() || !o.reference.steps.empty()) {
    signal = trace::parse_reference(o.reference);
    source = trace::make_signal_source(*signal);
  } else if (!o.ref_bits.empty()) {
    // A file is checked before the run for the levels it needs; a stream is read as the run goes.
    const auto held = trace::count_ref_bits(o.ref_bits, o.ticks != 0 ? std::optional(o.ticks) : std::nullopt);
    if (held == 0u) throw trace::InputError(fmt::format("{} holds no levels", trace::shown(o.ref_bits)));
    if (held && o.ticks != 0 && *held < o.ticks)
      throw trace::InputError(
          fmt::format("{} holds {} levels, fewer than the {} ticks asked for", trace::shown(o.ref_bits), *held, o.ticks));
    bits.emplace(o.ref_bits);
  }
  std::optional<double> final_hz;
  if (signal && !signal->profile.empty()) final_hz = signal->profile.back().hertz.value();
  double plot_window = outputs::default_plot_window(final_hz, kNominalTickRate);
  if (!o.plot_window.empty()) {
    const auto w = decimal(o.plot_window, "--plot-window");
    if (w.numerator == 0) throw trace::InputError("--plot-window must be above 0");
    plot_window = w.value();
  }

  const auto image = vboard::ElfImage::load(o.elf);
  vboard::Stm32f407Board board(::board::Supply{o.vdd});
  const auto symbols = vboard::LoopSymbols::find(image, board.memory_map());
  if (!o.csv.empty()) symbols.require(image, {"K", "dK", "InPat", "ptrTable", "PortE"}, "--csv");
  if (!o.plot.empty()) symbols.require(image, {"K", "PortE"}, "--plot");
  const auto timing = vboard::timing_named(o.timing_name);
  vboard::ChipOptions chip;
  chip.not_taken_fetch_evicts = o.not_taken_fetch == "evicts";
  vboard::Machine::Options::Reuse reuse;
  for (const std::string& name : o.no_cache) {
    const bool all = name == "all";
    if (all || name == "access") reuse.access_answers = false;
    if (all || name == "waits") reuse.wait_analysis = false;
    if (all || name == "chip-runs") chip.reuse_runs = false;
  }

  vboard::RunOutputs out(output_paths(o, plot_window), signal, board.supply());  // the last of the checks, before any work
  vboard::Machine machine(board, image, {timing.value_or(vboard::Timing::chip), o.fast_forward, chip, reuse});
  std::optional<vboard::TickLevels> levels;
  if (source) {
    board.set_reference(std::move(source));
  } else if (bits) {
    levels.emplace(machine, board, [&bits] { return bits->next(); });
  } else {
    board.hold_reference(o.ref_level != 0);
  }
  board.checks().locate_with([&machine] { return machine.where(machine.access_pc()); });
  vboard::SampleTicks ticks(machine, board, symbols);
  if (o.ticks != 0) ticks.stop_after(o.ticks, !until);
  const vboard::ProbePulse pulse(board);
  const vboard::DisplayRefresh refresh(board);
  out.watch(board);
  vboard::ReferenceSetting reference = describe_reference(o);
  std::optional<vboard::GdbServer> gdb;
  if (o.gdb) {
    gdb.emplace(machine, static_cast<std::uint16_t>(*o.gdb), vboard::board_monitor(machine, board, ticks, reference),
                cli::stop_descriptor());
    machine.attach_debugger(*gdb, o.gdb_wait);
    fmt::print(stderr, "tonelock-vboard: gdb: listening on 127.0.0.1:{}{}\n", gdb->port(),
               o.gdb_wait ? "; the core waits at the reset vector" : "");
    std::fflush(stderr);
  }

  const bool judge = symbols.k && symbols.dk;
  ticks.on_tick([&](const trace::TickRecord& r, vboard::Seconds at) {
    out.tick(r, at, judge);
    if (stop.requested()) machine.stop();
  });
  machine.on_service([&] {
    if (stop.requested()) machine.stop();
  });
  std::FILE* report = out.on_standard_output() ? stderr : stdout;
  const bool progress = o.progress && ::isatty(STDERR_FILENO);
  machine.on_progress(
      [&] {
        if (!progress) return;
        const double wall = machine.wall_seconds();
        const auto k = ticks.k();
        fmt::print(stderr, "\r{:.3f} s simulated, {} ticks{}, {:.2f} simulated s per wall s   ",
                   static_cast<double>(machine.seconds()), ticks.count(), k ? fmt::format(", K {}", *k) : "",
                   wall > 0 ? static_cast<double>(machine.seconds()) / wall : 0.0);
        std::fflush(stderr);
      },
      std::chrono::milliseconds(100));

  vboard::RunResult result;
  std::string failed_output;  // an output that failed during the run ends it
  std::string failed_input;   // so does a stream of levels that turns out bad
  try {
    result = machine.run(until);
  } catch (const outputs::OutputError& e) {
    failed_output = e.what();
  } catch (const trace::InputError& e) {
    failed_input = e.what();
  } catch (const cli::WaitAbandoned&) {
    // An output or the levels waited for another process when a stop came: the run ends as interrupted.
  }
  // Only a stream of levels can end sooner than the ticks asked for: a file was counted before the run.
  if (failed_input.empty() && levels && levels->ran_out() && o.ticks != 0 && ticks.count() < o.ticks)
    failed_input = fmt::format("{} ended after {} levels, fewer than the {} ticks asked for", trace::shown(o.ref_bits),
                               bits->levels(), o.ticks);
  if (progress) fmt::print(stderr, "\r\033[K");
  // A stop asked for by now ended the run (a wait for gdb it ended is no kill of gdb's).
  const bool interrupted = stop.requested();
  const bool killed = machine.ended_by_debugger() && !interrupted;

  // Why the run stopped early, if it did: every output says so.
  vboard::RunNotes notes;
  if (!failed_output.empty()) {
    notes.incomplete = failed_output;
  } else if (!failed_input.empty()) {
    notes.incomplete = failed_input;
  } else if (interrupted) {
    notes.incomplete = fmt::format("interrupted by {}", stop.name());
  } else if (result.outcome != Outcome::completed) {
    notes.incomplete = fmt::format("{}: {}", outcome_name(result.outcome), result.report);
  } else if (killed) {
    notes.incomplete = "ended from gdb (kill)";
  }
  const auto period = ticks.period();
  if (signal) notes.warnings = trace::reference_warnings(*signal, period ? 1 / static_cast<double>(*period) : kNominalTickRate);
  if (reference.changed_at) {
    notes.warnings.push_back(fmt::format(
        "PE15 was changed from gdb at {:.6f} s (monitor ref): the lock is not judged against the command line's reference",
        *reference.changed_at));
  } else {
    notes.changes = out.lock_answers();
  }
  const double end = static_cast<double>(machine.seconds());
  std::string write_error = out.finish(end, notes.incomplete, ticks, board, notes.changes);
  if (!failed_output.empty()) write_error = failed_output;
  for (const std::string& u : out.unfinished()) fmt::print(stderr, "tonelock-vboard: {}\n", trace::one_line(u));

  fmt::print(report, "{}", vboard::summary(machine, board, ticks, pulse, refresh, notes));
  if (levels && levels->ran_out()) fmt::print(report, "the run ended with the last level of {}\n", o.ref_bits);
  if (killed) fmt::print(report, "the run was ended from gdb (kill)\n");
  std::fflush(report);
  int status = kError;
  if (!write_error.empty()) {
    fmt::print(stderr, "tonelock-vboard: {}\n", trace::one_line(write_error));
  } else if (!failed_input.empty()) {
    fmt::print(stderr, "tonelock-vboard: {}\n", trace::one_line(failed_input));
    status = kUsage;
  } else if (interrupted) {
    // (A fault the core was halted on for gdb is said too.)
    if (result.outcome != Outcome::completed)
      fmt::print(stderr, "tonelock-vboard: {}: {}\n", outcome_name(result.outcome), trace::one_line(result.report));
    fmt::print(stderr, "tonelock-vboard: interrupted by {} at {:.6f} s simulated\n", stop.name(), end);
    status = kInterrupted;
  } else {
    switch (result.outcome) {
      case Outcome::completed:
        status = kOk;
        if (killed) {
          fmt::print(stderr, "tonelock-vboard: ended from gdb (kill) at {:.6f} s simulated\n", end);
          status = kInterrupted;
        }
        break;
      case Outcome::firmware_fault:
        fmt::print(stderr, "tonelock-vboard: firmware fault: {}\n", trace::one_line(result.report));
        status = kFirmwareFault;
        break;
      case Outcome::bus_fault:
        fmt::print(stderr, "tonelock-vboard: {}\n", trace::one_line(result.report));
        status = kBusFault;
        break;
      case Outcome::emulator_error:
        fmt::print(stderr, "tonelock-vboard: {}\n", trace::one_line(result.report));
        status = kEmulatorError;
        break;
      case Outcome::board_limit:
        fmt::print(stderr, "tonelock-vboard: board limit: {} (at {:.6f} s simulated)\n",
                   trace::one_line(result.report), end);
        status = kBoardLimit;
        break;
    }
  }
  if (gdb) gdb->run_ended(static_cast<unsigned>(status));
  return status;
}

}  // namespace

namespace {
int tool_main(int argc, char** argv) {
  CLI::App app{"Runs a firmware image (the real tonelock.elf) on a virtual STM32F407 board: an emulated Cortex-M4 "
               "whose peripherals are the board models. Time is counted in core cycles (see --timing)."};
  app.name("tonelock-vboard");
  app.set_version_flag("--version",
                       fmt::format("tonelock-vboard {}\nCPU emulator: unicorn {}", cli::kVersion, vboard::unicorn_version()),
                       "Print the version and the CPU emulator's (the library loaded) and exit");
  app.footer(fmt::format("Exit status:\n{}\n{}\n", cli::kCommonExitStatuses, kBoardExitStatuses));
  Options o;
  app.add_option("elf", o.elf, "Firmware image (ELF) to run")->required();
  app.add_option("--seconds", o.seconds, "Stop after this much simulated time (default 1 unless --ticks)");
  app.add_option("--ticks", o.ticks, "Stop after this many completed sample ticks (TIM5_IRQHandler runs)")
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1'000'000'000'000}));
  auto* hz = app.add_option("--ref-hz", o.reference.hz, "Square-wave reference on PE15 of this frequency (hertz), on simulated time");
  auto* duty = app.add_option("--duty", o.reference.duty, "Fraction of each period the square wave is high, 0 to 1")
                   ->capture_default_str();
  auto* steps = app.add_option("--ref-steps", o.reference.steps,
                               "Square wave whose frequency steps: \"T1:F1,T2:F2,...\" (seconds:hertz, times ascending; "
                               "low before T1); \"T:~F\" ramps linearly from the point before to F at T");
  auto* phase = app.add_option("--ref-phase", o.reference.phase,
                               "Phase of the square wave at time 0, in cycles from 0 to 1")
                    ->capture_default_str();
  auto* bits = app.add_option("--ref-bits", o.ref_bits,
                              "File of '0' and '1' characters: the PE15 level for each sample tick, applied just before "
                              "the tick (as tonelock-sim trace --ref-bits)");
  auto* level = app.add_option("--ref-level", o.ref_level, "Hold PE15 at this level (the default: low)")
                    ->check(CLI::Range(0, 1));
  auto* jitter = app.add_option("--jitter", o.reference.jitter,
                                "Move each reference edge by a normally distributed time of this standard deviation "
                                "(seconds; cut at 3 sigma; an edge never passes the one before)");
  auto* flip = app.add_option("--flip", o.reference.flip,
                              "Invert the reference over each tick period of simulated time with this probability "
                              "(0 to 1), so each sample tick reads it inverted with that probability");
  auto* seed = app.add_option("--seed", o.reference.seed, "Seed for --jitter and --flip")->capture_default_str();
  const auto output = [&](const char* name, std::string& value, const char* help) {
    o.outputs.emplace_back(app.add_option(name, value, help), &value);
  };
  output("--csv", o.csv,
         "Write the tick trace (tick,ref,InPat,dK,K,ptrTable,pe10,dac1,dac2) to FILE; '-' for standard output (the "
         "summary then goes to standard error)");
  output("--vcd", o.vcd,
         "Write PE15, PE10, PE8, the display bus (PD0-PD3, PD6, PD7) and both DAC codes (one wire a bit) as a "
         "value change dump at 1 ns to FILE, for GTKWave or PulseView");
  output("--sr", o.sr,
         "Write the same lines as a sigrok session to FILE (PulseView opens it directly; the DACs as analog "
         "channels in volts), sampled at --sr-rate");
  app.add_option("--sr-rate", o.sr_rate, "Samples a second in the --sr session")
      ->capture_default_str()
      ->check(CLI::Range(std::uint64_t{1000}, std::uint64_t{1'000'000'000}));
  output("--gtkw", o.gtkw,
         "Write a GTKWave save file for the --vcd FILE: 'gtkwave FILE' opens it with the DAC outputs drawn as "
         "analog waves");
  output("--plot", o.plot,
         "Draw the reference against PE10 and the DAC sine over the run's last --plot-window, and K (with its "
         "frequency) over the whole run, the reference's changes and the lock times marked, as a PNG");
  app.add_option("--plot-window", o.plot_window,
                 "Seconds of the run's end shown in the --plot waveform panel (default: five periods of the last "
                 "reference frequency, at least 20 ticks; 4 ms without a reference)");
  output("--lcd-png", o.lcd_png, "Draw the display as it shows at the end, dot by dot, as a PNG");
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
  app.add_option("--vdd", o.vdd,
                 "The board's supply in volts (VDD = VDDA): the flash's wait states are checked against it, and the "
                 "DAC's codes against the output buffer's range of 0.2 V to VDDA - 0.2 V; the waveforms show the DAC "
                 "channels in volts of it")
      ->check(CLI::Range(vboard::SetupChecks::kMinVdd, vboard::SetupChecks::kMaxVdd))
      ->capture_default_str();
  auto* gdb = app.add_option("--gdb", o.gdb,
                             "Serve gdb's remote protocol on this TCP port of 127.0.0.1 (0: a free one; the port "
                             "is printed). Board time stands still while gdb holds the core; a fault halts the "
                             "core for gdb instead of ending the run")
                  ->type_name("PORT")
                  ->check(CLI::Range(0u, 65535u));
  app.add_flag("--gdb-wait", o.gdb_wait, "With --gdb: hold the core at the reset vector until gdb attaches")
      ->needs(gdb);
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
  hz->excludes(steps)->excludes(bits)->excludes(level);
  steps->excludes(bits)->excludes(level);
  bits->excludes(level);
  duty->excludes(bits)->excludes(level);
  jitter->excludes(bits)->excludes(level);
  flip->excludes(bits)->excludes(level);
  phase->excludes(bits)->excludes(level);

  cli::check_values(app, {"--csv", "--vcd", "--sr", "--gtkw", "--plot", "--lcd-png"});
  cli::report_write_failures();
  try {
    app.parse(argc, argv);
    // Without --ref-hz or --ref-steps PE15 is held: there is no wave for these to shape.
    cli::require_one_of({duty, phase, jitter, flip, seed}, {hz, steps});
  } catch (const CLI::CallForHelp& e) {
    return cli::print_and_exit(app, e);
  } catch (const CLI::CallForVersion& e) {
    return cli::print_and_exit(app, e);
  } catch (const CLI::ParseError& e) {
    fmt::print(stderr, "tonelock-vboard: {} (see --help)\n", trace::one_line(e.what()));
    return kUsage;
  }
  try {
    const int status = run(o);
    outputs::check_standard_output();  // the summary too: a full disk is an error, not a silent success
    return status;
  } catch (const trace::InputError& e) {
    fmt::print(stderr, "tonelock-vboard: {}\n", trace::one_line(e.what()));
    return kUsage;
  } catch (const vboard::BadElf& e) {
    fmt::print(stderr, "tonelock-vboard: {}\n", trace::one_line(e.what()));
    return kUsage;
  } catch (const outputs::OutputError& e) {
    fmt::print(stderr, "tonelock-vboard: {}\n", trace::one_line(e.what()));
    return kError;
  } catch (const cli::WaitAbandoned& e) {
    // Before the run: an output's FIFO had no reader yet.
    fmt::print(stderr, "tonelock-vboard: interrupted by {}: {}\n", cli::stop_signal_name(), trace::one_line(e.what()));
    return kInterrupted;
  } catch (const std::exception& e) {
    fmt::print(stderr, "tonelock-vboard: {}\n", trace::one_line(e.what()));
    return kError;
  }
}

}  // namespace

int main(int argc, char** argv) {
  cli::catch_stop_signals();
  return cli::run_guarded(tool_main, argc, argv);
}
