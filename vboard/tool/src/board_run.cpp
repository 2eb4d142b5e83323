#include "vboard/board_run.h"

#include <fmt/format.h>
#include <unistd.h>

#include "cli/closed_pipe.h"
#include "cli/input_error.h"
#include "control/reference_options.h"
#include "board/memory_map.h"
#include "outputs/output_file.h"
#include "vboard/board_monitor.h"
#include "vboard/reference_monitor.h"

namespace vboard {

namespace {

LoopSymbols checked_symbols(const ElfImage& image, const Stm32f407Board& board, const OutputPaths& paths) {
  auto symbols = LoopSymbols::find(image, board.memory_map());
  if (paths[Output::csv]) symbols.require(image, {"K", "dK", "InPat", "ptrTable", "PortE"}, "--csv");
  if (paths[Output::plot]) symbols.require(image, {"K", "PortE"}, "--plot");
  return symbols;
}

Machine::Options machine_options(const ToolOptions& o) {
  ChipOptions chip;
  chip.not_taken_fetch_evicts = o.not_taken_fetch == "evicts";
  chip.next_line_early = o.next_line_fetch == "early";
  Machine::Options::Reuse reuse;
  for (const std::string& name : o.no_cache) {
    const bool all = name == "all";
    if (all || name == "access") reuse.access_answers = false;
    if (all || name == "waits") reuse.wait_analysis = false;
    if (all || name == "chip-runs") chip.reuse_runs = false;
  }
  return {timing_named(o.timing_name).value_or(Timing::chip), o.fast_forward, chip, reuse};
}

// The outputs' paths, with the firmware's raw byte streams: each --uart, then --itm.
OutputPaths output_paths(const ToolOptions& o, const RunPlan& plan) {
  OutputPaths paths = o.outputs.paths(plan.plot_window);
  for (const PortFile& p : o.console.uart_outputs())
    paths.streams.push_back({{"--uart", p.path, fmt::format("{} output", ConsoleOptions::port_name(p.port))}});
  if (const auto& itm = o.console.itm()) paths.streams.push_back({{"--itm", *itm, "ITM output"}});
  if (const auto& csv = o.probes.csv()) paths.streams.push_back({{"--probe-csv", *csv, "probe CSV"}, true});
  paths.probes = o.probes.pins();
  return paths;
}

FirmwareConsole::Files console_files(const ToolOptions& o, const RunOutputs& outputs) {
  FirmwareConsole::Files files;
  const std::size_t uarts = o.console.uart_outputs().size();
  for (std::size_t i = 0; i < uarts; ++i) files.uarts.push_back(outputs.stream(i));
  if (o.console.itm()) files.itm = outputs.stream(uarts);
  return files;
}

// The probe CSV's file: the last stream.
outputs::OutputFile* probe_csv_file(const ToolOptions& o, const RunOutputs& outputs) {
  if (!o.probes.csv()) return nullptr;
  return outputs.stream(o.console.uart_outputs().size() + (o.console.itm() ? 1 : 0));
}

}  // namespace

BoardRun::BoardRun(const ToolOptions& o, RunPlan& plan)
    : o_(o),
      image_(ElfImage::load(o.elf)),
      board_(::board::Supply{o.vdd}),
      symbols_(checked_symbols(image_, board_, o.outputs.paths(plan.plot_window))),
      outputs_(output_paths(o, plan), board_.supply()),
      machine_(board_, image_, machine_options(o)),
      console_(machine_, board_, o.console, console_files(o, outputs_), outputs_.on_standard_output()),
      tonelock_(symbols_.k.has_value() || image_.find("TIM5_IRQHandler").has_value()),
      bits_(std::move(plan.levels)),
      ticks_(machine_, board_, symbols_),
      pulse_(board_),
      refresh_(board_),
      probed_(board_, machine_, ticks_, pulse_),
      controller_(probed_, {.judge_locks = symbols_.k && symbols_.dk,
                            .ticks = image_.find("TIM5_IRQHandler").has_value(),
                            .speed = plan.speed,
                            .snapshots = o.serve.has_value(),
                            .snapshot_interval = std::chrono::milliseconds(33),
                            .end_run = [this] { machine_.stop(); }}) {
  if (!tonelock_ || !o.probes.pins().empty()) pins_.emplace(board_);
  if (!o.explain_loops.empty()) {
    code_ = std::make_unique<Memory>(board_.memory_map());
    code_->place(image_);
    for (const std::string& where : o.explain_loops)
      loops_.push_back(find_loop(where, image_, *code_, board::memory_map::kFlash.base));
  }
  if (bits_) levels_.emplace(machine_, board_, [this] { return bits_->next(); });
  board_.checks().locate_with([this] { return machine_.where(machine_.access_pc()); });
  if (plan.ticks) ticks_.stop_after(*plan.ticks, !plan.until);
  // The waveforms first, so that they see PE15 take its first level.
  outputs_.watch(board_);
  if (auto* csv = probe_csv_file(o, outputs_)) probe_csv_.emplace(*csv, board_, o.probes.pins());
  if (plan.reference) {
    controller_.start(*plan.reference, plan.description);
  } else {
    controller_.start_per_tick(plan.description);
  }
  serve_gdb();
  watch();
  serve_live();
}

void BoardRun::serve_gdb() {
  if (!o_.gdb) return;
  gdbstub::Monitor monitor;
  add_board_commands(monitor, machine_, board_, ticks_);
  add_reference_command(monitor, controller_, board_);
  gdb_.emplace(machine_, static_cast<std::uint16_t>(*o_.gdb), std::move(monitor), cli::stop_descriptor());
  halts_.emplace(*gdb_, controller_, machine_);
  machine_.attach_debugger(*halts_, o_.gdb_wait);
  fmt::print(stderr, "tonelock-vboard: gdb: listening on 127.0.0.1:{}{}\n", gdb_->port(),
             o_.gdb_wait ? "; the core waits at the reset vector" : "");
  std::fflush(stderr);
}

// The run's boundaries: after each sample tick (the outputs' rows, then the
// controller), and at the machine's scheduling points. A stop asked for ends
// the run at the next one, after the tick in hand.
void BoardRun::watch() {
  ticks_.on_tick([this](const trace::TickRecord& r, Seconds at) {
    outputs_.tick(r, at);
    controller_.at_tick(static_cast<double>(at), r);
    if (stop_.requested()) machine_.stop();
  });
  machine_.on_service([this] {
    console_.service();
    controller_.at_service(static_cast<double>(machine_.seconds()));
    if (stop_.requested()) machine_.stop();
  });
  progress_ = o_.progress && ::isatty(STDERR_FILENO);
  machine_.on_progress(
      [this] {
        if (!progress_) return;
        const double wall = machine_.wall_seconds() - controller_.pacing().paused_wall_seconds;
        const auto k = ticks_.k();
        fmt::print(stderr, "\r{:.3f} s simulated, {} ticks{}, {:.2f} simulated s per wall s   ",
                   static_cast<double>(machine_.seconds()), ticks_.count(), k ? fmt::format(", K {}", *k) : "",
                   wall > 0 ? static_cast<double>(machine_.seconds()) / wall : 0.0);
        std::fflush(stderr);
      },
      std::chrono::milliseconds(100));
}

RunEnd BoardRun::run(std::optional<Seconds> until) {
  RunEnd end;
  try {
    end.result = machine_.run(until);
  } catch (const outputs::OutputError& e) {
    end.failed_output = e.what();
  } catch (const cli::InputError& e) {
    end.failed_input = e.what();
  } catch (const cli::WaitAbandoned&) {
    // An output or the levels waited for another process when a stop came: the run ends as interrupted.
  }
  // Only a stream of levels can end sooner than the ticks asked for: a file was counted before the run.
  if (end.failed_input.empty() && levels_ && levels_->ran_out() && o_.ticks != 0 && ticks_.count() < o_.ticks)
    end.failed_input =
        control::too_few_levels(o_.reference.bits_file(), bits_->levels(), o_.ticks, control::ShortLevels::ended).what();
  if (progress_) fmt::print(stderr, "\r\033[K");
  // A reader of standard output that went away (| head) has what it wanted:
  // the other outputs are finished and marked, and the tool ends quietly.
  end.reader_gone = !end.failed_output.empty() && cli::standard_output_reader_gone();
  if (end.reader_gone) end.failed_output = "standard output was closed by its reader";
  // A stop asked for by now ended the run (a wait for gdb it ended is no kill of gdb's).
  end.interrupted = stop_.requested();
  end.killed = machine_.ended_by_debugger() && !end.interrupted;
  return end;
}

}  // namespace vboard
