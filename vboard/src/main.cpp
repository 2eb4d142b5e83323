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

#include "outputs/lcd_render.h"
#include "trace/decimal.h"
#include "trace/reference.h"
#include "trace/reference_signal.h"
#include "trace/tick_csv.h"
#include "vboard/machine.h"
#include "vboard/plot.h"
#include "vboard/probes.h"
#include "vboard/stm32f407_board.h"
#include "vboard/summary.h"
#include "vboard/vcd_writer.h"

namespace {

using vboard::Outcome;

enum Status : int {
  kOk = 0, kError = 1, kUsage = 2, kFirmwareFault = 3, kBusFault = 4, kEmulatorError = 5, kBoardLimit = 6,
};

constexpr const char* kExitStatuses =
    "Exit status:\n"
    "  0  ran to the limit (or to the end of the --ref-bits levels)\n"
    "  1  an output file could not be written, or another error of the tool\n"
    "  2  bad arguments, or an ELF file the board cannot run (missing, not a 32-bit ARM\n"
    "     executable, no vector table, a symbol an option needs missing or not in RAM)\n"
    "  3  the firmware faulted: a HardFault it never left, a lockup, an endless loop in a\n"
    "     handler (HardFault_Handler, Default_Handler), or a wait for an event that never comes\n"
    "  4  a bus fault: an access to unmapped memory or to a register the board does not model\n"
    "  5  the CPU emulator gave up (an error of its own)\n"
    "  6  the board's limit: the firmware used a mode or feature the board's models do not\n"
    "     have (the run ends there, with its summary; the error names what)";

struct Options {
  std::string elf;
  std::string seconds;
  std::uint64_t ticks = 0;
  trace::ReferenceText reference;
  std::string ref_bits;
  int ref_level = 0;
  std::string csv, vcd, plot, lcd_png;
  bool progress = true;
  bool fast_forward = true;
  std::string timing_name = "instruction";
};

vboard::Seconds to_seconds(const trace::Decimal& d) {
  return static_cast<vboard::Seconds>(d.numerator) / static_cast<vboard::Seconds>(d.denominator);
}

trace::Decimal decimal(const std::string& text, const char* option) {
  const auto d = trace::parse_decimal(text);
  if (!d) throw trace::InputError(fmt::format("{} {}: expected a plain non-negative decimal", option, text));
  return *d;
}

struct File {
  std::FILE* f = nullptr;
  bool owned = false;
  ~File() {
    if (owned && f != nullptr) std::fclose(f);
  }
};

void open_output(File& file, const std::string& path, const char* what) {
  if (path == "-") {
    file.f = stdout;
    return;
  }
  file.f = std::fopen(path.c_str(), "w");
  if (file.f == nullptr) throw trace::InputError(fmt::format("cannot write the {} file {}", what, path));
  file.owned = true;
}

void write_lcd_png(vboard::Stm32f407Board& board, const std::string& path) {
  const auto png = outputs::encode_png(outputs::lcd_image(board.chip().lcd.shown()));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!out || std::fwrite(png.data(), 1, png.size(), out.get()) != png.size() || std::fflush(out.get()) != 0)
    throw std::runtime_error(fmt::format("cannot write the display picture {}", path));
}

int run(const Options& o) {
  // Everything the user gave is checked before the board starts.
  std::optional<vboard::Seconds> until;
  if (!o.seconds.empty()) {
    const auto s = decimal(o.seconds, "--seconds");
    if (s.numerator == 0) throw trace::InputError("--seconds must be above 0");
    until = to_seconds(s);
  }
  if (!until && o.ticks == 0) until = 1;

  std::unique_ptr<vboard::SignalSource> source;
  std::optional<trace::RefBits> bits;
  if (!o.reference.hz.empty() || !o.reference.steps.empty()) {
    source = trace::make_signal_source(trace::parse_reference(o.reference));
  } else if (!o.ref_bits.empty()) {
    // A file is checked before the run for the levels it needs; a stream is read as the run goes.
    const auto held = trace::count_ref_bits(o.ref_bits, o.ticks != 0 ? std::optional(o.ticks) : std::nullopt);
    if (held == 0u) throw trace::InputError(fmt::format("{} holds no levels", o.ref_bits));
    if (held && o.ticks != 0 && *held < o.ticks)
      throw trace::InputError(
          fmt::format("{} holds {} levels, fewer than the {} ticks asked for", o.ref_bits, *held, o.ticks));
    bits.emplace(o.ref_bits);
  }

  const auto image = vboard::ElfImage::load(o.elf);
  vboard::Stm32f407Board board;
  const auto symbols = vboard::LoopSymbols::find(image, board.memory_map());
  if (!o.csv.empty()) symbols.require(image, {"K", "dK", "InPat", "ptrTable", "PortE"}, "--csv");
  if (!o.plot.empty()) symbols.require(image, {"K", "PortE"}, "--plot");
  const auto timing = vboard::timing_named(o.timing_name);
  vboard::Machine machine(board, image, {timing.value_or(vboard::Timing::instruction), o.fast_forward});
  std::optional<vboard::TickLevels> levels;
  if (source) {
    board.set_reference(std::move(source));
  } else if (bits) {
    levels.emplace(machine, board, [&bits] { return bits->next(); });
  } else {
    board.hold_reference(o.ref_level != 0);
  }
  vboard::SampleTicks ticks(machine, board, symbols);
  if (o.ticks != 0) ticks.stop_after(o.ticks, !until);
  const vboard::ProbePulse pulse(board);

  File csv_file, vcd_file;
  std::unique_ptr<trace::CsvWriter> csv;
  std::unique_ptr<vboard::VcdWriter> vcd;
  vboard::PlotData plot;
  if (!o.csv.empty()) {
    open_output(csv_file, o.csv, "CSV");
    csv = std::make_unique<trace::CsvWriter>(csv_file.f);
  }
  if (!o.vcd.empty()) {
    open_output(vcd_file, o.vcd, "VCD");
    vcd = std::make_unique<vboard::VcdWriter>(vcd_file.f);
    vboard::watch_waves(board, [&](vboard::Wave w, std::uint32_t v, board::Nanoseconds at) { vcd->change(w, v, at); });
  }
  const bool plotting = !o.plot.empty();
  if (csv || plotting) {
    ticks.on_tick([&](const trace::TickRecord& r, vboard::Seconds at) {
      if (csv) csv->write(r);
      if (plotting) plot.add(r, at);
    });
  }
  std::FILE* report = o.csv == "-" || o.vcd == "-" ? stderr : stdout;
  const bool progress = o.progress && ::isatty(STDERR_FILENO);
  if (progress) {
    machine.on_progress(
        [&] {
          const double wall = machine.wall_seconds();
          const auto k = ticks.k();
          fmt::print(stderr, "\r{:.3f} s simulated, {} ticks{}, {:.2f} simulated s per wall s   ",
                     static_cast<double>(machine.seconds()), ticks.count(), k ? fmt::format(", K {}", *k) : "",
                     wall > 0 ? static_cast<double>(machine.seconds()) / wall : 0.0);
          std::fflush(stderr);
        },
        std::chrono::milliseconds(250));
  }

  vboard::RunResult result;
  try {
    result = machine.run(until);
  } catch (const std::exception&) {
    // An output that failed during the run ends it; what the board did so far is still reported.
    if (progress) fmt::print(stderr, "\r\033[K");
    fmt::print(report, "{}", vboard::summary(machine, board, ticks, pulse));
    throw;
  }
  if (progress) fmt::print(stderr, "\r\033[K");
  if (csv) csv->flush();
  if (vcd) vcd->flush();
  if (plotting) plot.write_png(o.plot);
  if (!o.lcd_png.empty()) write_lcd_png(board, o.lcd_png);

  fmt::print(report, "{}", vboard::summary(machine, board, ticks, pulse));
  if (levels && levels->ran_out()) {
    fmt::print(report, "the run ended with the last level of {}\n", o.ref_bits);
    // Only a stream can end sooner than the ticks asked for; a file was counted before the run.
    if (o.ticks != 0 && ticks.count() < o.ticks)
      throw trace::InputError(
          fmt::format("{} ended after {} levels, fewer than the {} ticks asked for", o.ref_bits, bits->levels(), o.ticks));
  }
  switch (result.outcome) {
    case Outcome::completed: return kOk;
    case Outcome::firmware_fault:
      fmt::print(stderr, "tonelock-vboard: firmware fault: {}\n", result.report);
      return kFirmwareFault;
    case Outcome::bus_fault:
      fmt::print(stderr, "tonelock-vboard: {}\n", result.report);
      return kBusFault;
    case Outcome::emulator_error:
      fmt::print(stderr, "tonelock-vboard: {}\n", result.report);
      return kEmulatorError;
    case Outcome::board_limit:
      fmt::print(stderr, "tonelock-vboard: {}\n", result.report);
      return kBoardLimit;
  }
  return kError;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs a firmware image (the real tonelock.elf) on a virtual STM32F407 board: an emulated Cortex-M4 "
               "whose peripherals are the board models. Time is counted in core cycles (see --timing)."};
  app.name("tonelock-vboard");
  app.footer(kExitStatuses);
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
  app.add_option("--seed", o.reference.seed, "Seed for --jitter and --flip")->capture_default_str();
  app.add_option("--csv", o.csv, "Write the tick trace (tick,ref,InPat,dK,K,ptrTable,pe10,dac1,dac2) to FILE; '-' "
                                 "for standard output (the summary then goes to standard error)");
  app.add_option("--vcd", o.vcd, "Write PE15, PE10, PE8 and both DAC channels as a value change dump to FILE");
  app.add_option("--plot", o.plot, "Draw the reference against PE10 and the DAC sine, and K over time, as a PNG");
  app.add_option("--lcd-png", o.lcd_png, "Draw the display as it shows at the end, dot by dot, as a PNG");
  app.add_option("--timing", o.timing_name,
                 "How instructions become core cycles: 'instruction' (one cycle each) or 'cortex-m4' (the core's "
                 "instruction timings, branch refills, exception entry and exit)")
      ->check(CLI::IsMember({"instruction", "cortex-m4"}))
      ->capture_default_str();
  app.add_flag("!--no-progress", o.progress, "No progress line on standard error (it shows only on a terminal)");
  app.add_flag("!--no-fast-forward", o.fast_forward,
               "Run every pass of the firmware's counted busy waits instead of taking them in one step (the "
               "results are the same; this is slower)");
  hz->excludes(steps)->excludes(bits)->excludes(level);
  steps->excludes(bits)->excludes(level);
  bits->excludes(level);
  duty->excludes(bits)->excludes(level);
  jitter->excludes(bits)->excludes(level);
  flip->excludes(bits)->excludes(level);
  phase->excludes(bits)->excludes(level);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    fmt::print(stderr, "tonelock-vboard: {} (see --help)\n", e.what());
    return kUsage;
  }
  try {
    return run(o);
  } catch (const trace::InputError& e) {
    fmt::print(stderr, "tonelock-vboard: {}\n", e.what());
    return kUsage;
  } catch (const vboard::BadElf& e) {
    fmt::print(stderr, "tonelock-vboard: {}\n", e.what());
    return kUsage;
  } catch (const std::exception& e) {
    fmt::print(stderr, "tonelock-vboard: {}\n", e.what());
    return kError;
  }
}
