// The end of a run: every output finished (and marked when the run was cut
// short), the summary, one line for what went wrong, and the exit status.
#include <fmt/format.h>

#include "cli/closed_pipe.h"
#include "cli/input_error.h"
#include "board/memory_map.h"
#include "trace/reference_signal.h"
#include "trace/tick_rate.h"
#include "vboard/board_run.h"
#include "vboard/exit_statuses.h"
#include "vboard/summary.h"

namespace vboard {

namespace {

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

// Why the run stopped early, if it did: every output says so.
std::string incomplete(const RunEnd& end, const std::string& stop_name) {
  if (!end.failed_output.empty()) return end.failed_output;
  if (!end.failed_input.empty()) return end.failed_input;
  if (end.interrupted) return fmt::format("interrupted by {}", stop_name);
  if (end.result.outcome != Outcome::completed) return fmt::format("{}: {}", outcome_name(end.result.outcome), end.result.report);
  if (end.killed) return "ended from gdb (kill)";
  return {};
}

// What to tell the user about the waves the run had: every point of every change, as one reference.
std::vector<std::string> reference_warnings(const std::vector<control::Change>& log, double tick_rate) {
  trace::ReferenceSignal all;
  for (const control::Change& c : log)
    if (c.reference.wave) all.profile.insert(all.profile.end(), c.reference.wave->profile.begin(), c.reference.wave->profile.end());
  return trace::reference_warnings(all, tick_rate);
}

// The status, and the one line on standard error that says why it is not 0.
int exit_status(const RunEnd& end, const std::string& write_error, const std::string& stop_name, double at,
                const std::optional<Semihosting::Exit>& exit) {
  const auto say = [](const std::string& text) { fmt::print(stderr, "tonelock-vboard: {}\n", cli::one_line(text)); };
  if (!write_error.empty()) {
    say(write_error);
    return kError;
  }
  if (!end.failed_input.empty()) {
    say(end.failed_input);
    return kUsage;
  }
  const RunResult& r = end.result;
  if (end.interrupted) {
    // (A fault the core was halted on for gdb is said too.)
    if (r.outcome != Outcome::completed) say(fmt::format("{}: {}", outcome_name(r.outcome), r.report));
    say(fmt::format("interrupted by {} at {:.6f} s simulated", stop_name, at));
    return kInterrupted;
  }
  switch (r.outcome) {
    case Outcome::completed:
      if (exit && !exit->success()) {
        say(fmt::format("the firmware ended the run through semihosting at {:.6f} s simulated, {}",
                        static_cast<double>(exit->at), exit->describe()));
        return kFirmwareExit;
      }
      if (!end.killed) return kOk;
      say(fmt::format("ended from gdb (kill) at {:.6f} s simulated", at));
      return kInterrupted;
    case Outcome::firmware_fault: say("firmware fault: " + r.report); return kFirmwareFault;
    case Outcome::bus_fault: say(r.report); return kBusFault;
    case Outcome::emulator_error: say(r.report); return kEmulatorError;
    case Outcome::board_limit: say(fmt::format("board limit: {} (at {:.6f} s simulated)", r.report, at)); return kBoardLimit;
  }
  return kError;
}

}  // namespace

// The probed pins' edges; for an image other than tonelock's, the pins that
// moved and the blocks it used too.
std::string BoardRun::pin_lines() const {
  std::string out;
  if (!pins_) return out;
  for (const PinName& p : o_.probes.pins()) out += fmt::format("probe:             {}\n", pins_->describe(p));
  if (tonelock_) return out;
  if (const std::string moved = pins_->moved(12); !moved.empty())
    out += fmt::format("pin edges:         {}\n", moved);
  std::string used;
  for (const std::string_view name : board_.blocks_used()) used += fmt::format("{}{}", used.empty() ? "" : ", ", name);
  if (!used.empty()) out += fmt::format("blocks used:       {}\n", used);
  return out;
}

int BoardRun::report(RunEnd end) {
  RunNotes notes;
  notes.incomplete = incomplete(end, stop_.name());
  notes.log = controller_.changes();
  notes.changes = controller_.finish_locks();
  notes.pacing = controller_.pacing();
  notes.console = console_.report();
  notes.tonelock = tonelock_;
  notes.pins = pin_lines();
  notes.timing = timing_named(o_.timing_name).value_or(Timing::chip);
  const auto period = ticks_.period();
  notes.warnings = reference_warnings(notes.log, period ? 1 / static_cast<double>(*period) : trace::kTickRate);

  const double at = static_cast<double>(machine_.seconds());
  std::string write_error = outputs_.finish(at, notes.incomplete, ticks_, board_,
                                            {controller_.changes(), controller_.segments(), notes.changes});
  if (!end.failed_output.empty()) write_error = end.failed_output;
  for (const std::string& u : outputs_.unfinished()) fmt::print(stderr, "tonelock-vboard: {}\n", cli::one_line(u));
  if (end.reader_gone) {
    if (gdb_) gdb_->run_ended(kClosedPipe);
    cli::end_on_closed_pipe();
  }

  std::FILE* out = report_stream();
  fmt::print(out, "{}", summary(machine_, board_, ticks_, pulse_, refresh_, notes));
  locks_ = notes.changes;
  reference_warnings_ = notes.warnings;
  incomplete_ = notes.incomplete;
  if (levels_ && levels_->ran_out()) fmt::print(out, "the run ended with the last level of {}\n", o_.reference.bits_file());
  if (end.killed) fmt::print(out, "the run was ended from gdb (kill)\n");
  if (const auto who = controller_.stopped_by()) fmt::print(out, "the run was ended from the {} (stop)\n", control::source_name(*who));
  if (!loops_.empty()) {
    std::vector<std::vector<LoopAccount>> accounts;
    ChipOptions chip;
    chip.next_line_early = o_.next_line_fetch == "early";
    for (const LoopPath& l : loops_) accounts.push_back(account_for(l, board_, *code_, chip));
    fmt::print(out, "\n{}", loop_table(loops_, accounts, board::memory_map::kFlash.base, board_.flash_acr()));
  }
  std::fflush(out);
  const int status = exit_status(end, write_error, stop_.name(), at, machine_.semihosting().exit());
  if (gdb_) gdb_->run_ended(static_cast<unsigned>(status));
  end_live(end, notes, status);
  return status;
}

}  // namespace vboard
