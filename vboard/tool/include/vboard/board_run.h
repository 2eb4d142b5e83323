// One run of tonelock-vboard: the image on the board with everything that
// watches it (tonelock's probes, the outputs, the run controller, gdb),
// assembled from the checked plan, run to its end, and reported.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/stop_signals.h"
#include "control/controller.h"
#include "scenario/judge.h"
#include "trace/reference.h"
#include "vboard/elf_image.h"
#include "vboard/firmware_console.h"
#include "vboard/gdb_server.h"
#include "vboard/halt_notice.h"
#include "vboard/live_server.h"
#include "vboard/loop_account.h"
#include "vboard/machine.h"
#include "vboard/pin_activity.h"
#include "vboard/probe_csv.h"
#include "vboard/memory.h"
#include "vboard/probed_board.h"
#include "vboard/probes.h"
#include "vboard/run_outputs.h"
#include "vboard/run_plan.h"
#include "vboard/stm32f407_board.h"
#include "vboard/summary.h"
#include "vboard/tool_options.h"

namespace vboard {

// How the run ended, before anything is reported.
struct RunEnd {
  RunResult result;
  std::string failed_output;  // an output that failed during the run ended it
  std::string failed_input;   // so did a stream of levels that turned out bad or short
  bool reader_gone = false;   // standard output's reader went away (| head)
  bool interrupted = false;   // SIGINT or SIGTERM
  bool killed = false;        // gdb's kill
};

class BoardRun {
 public:
  // Loads the image and opens the outputs (the last of the checks, before
  // any work); throws BadElf, outputs::OutputError, cli::InputError.
  BoardRun(const ToolOptions& options, RunPlan& plan);
  BoardRun(const BoardRun&) = delete;
  BoardRun& operator=(const BoardRun&) = delete;

  RunEnd run(std::optional<Seconds> until);
  // Finishes the outputs, prints the summary and what went wrong; the exit status.
  int report(RunEnd end);

  // For a scenario: its timeline posted and its judge watching before run().
  control::Controller& controller() { return controller_; }
  // After report(): what the run left for the expectations (run_facts.cpp),
  // and where the summary went.
  scenario::RunFacts facts(int status, const RunEnd& end) const;
  std::FILE* report_stream() const { return outputs_.on_standard_output() ? stderr : stdout; }

 private:
  void watch();
  void serve_gdb();
  std::string pin_lines() const;
  void serve_live();
  // The run's end told to the page: how it ended, its summary, the exit status.
  void end_live(const RunEnd& end, const RunNotes& notes, int status);

  const ToolOptions& o_;
  const cli::StopSignals stop_;
  ElfImage image_;
  Stm32f407Board board_;
  LoopSymbols symbols_;
  RunOutputs outputs_;
  Machine machine_;
  FirmwareConsole console_;
  bool tonelock_;  // the image has tonelock's symbols
  std::optional<PinActivity> pins_;  // for --probe, and for an image other than tonelock's
  std::optional<ProbeCsv> probe_csv_;
  std::optional<trace::RefBits> bits_;
  std::optional<TickLevels> levels_;
  SampleTicks ticks_;
  ProbePulse pulse_;
  DisplayRefresh refresh_;
  ProbedBoard probed_;
  control::Controller controller_;
  std::optional<GdbServer> gdb_;
  std::optional<HaltNotice> halts_;
  live::Latest<live::Extras> extras_;  // what the page shows beside the controller's snapshot
  std::optional<live::LiveServer> live_;
  bool progress_ = false;
  // What report() found, kept for facts().
  std::vector<control::SegmentLock> locks_;
  std::vector<std::string> reference_warnings_;
  std::string incomplete_;
  // --explain-loop: the image's code as placed, and the loops found in it before the run.
  std::unique_ptr<Memory> code_;
  std::vector<LoopPath> loops_;
};

}  // namespace vboard
