// The live page beside a run (--serve): its server, what the run loop
// publishes for it beside the controller's snapshots, and the run's end told
// to its clients.
#include <fmt/format.h>

#include "control/commands.h"
#include "trace/tick_rate.h"
#include "vboard/board_run.h"
#include "vboard/summary.h"

namespace vboard {

namespace {

// How often the run loop publishes the page's extras (the clock is read every kClockTicks ticks).
constexpr auto kExtrasInterval = std::chrono::milliseconds(50);
constexpr std::uint64_t kClockTicks = 512;

// The latest changes, as many as the page lists (a script may make thousands).
std::vector<live::ChangeNote> change_notes(const std::vector<control::Change>& log) {
  std::vector<live::ChangeNote> notes;
  const std::size_t from = log.size() > live::Extras::kChanges ? log.size() - live::Extras::kChanges : 0;
  for (std::size_t i = from; i < log.size(); ++i)
    notes.push_back({log[i].at, std::string(control::source_name(log[i].source)), log[i].description});
  return notes;
}

const char* outcome_label(const RunEnd& end) {
  if (end.interrupted) return "interrupted";
  if (!end.failed_output.empty()) return "output failed";
  if (!end.failed_input.empty()) return "input failed";
  switch (end.result.outcome) {
    case Outcome::completed: return end.killed ? "ended from gdb" : "completed";
    case Outcome::firmware_fault: return "firmware fault";
    case Outcome::bus_fault: return "bus fault";
    case Outcome::emulator_error: return "emulator error";
    case Outcome::board_limit: return "board limit";
  }
  return "stopped";
}

}  // namespace

void BoardRun::serve_live() {
  if (!o_.serve) return;
  // Before the first tick: the command line's change.
  auto first = std::make_shared<live::Extras>();
  first->changes = change_notes(controller_.changes());
  first->change_count = controller_.changes().size();
  extras_.publish(std::move(first));
  live::RunFacts facts;
  facts.vdd = board_.supply().volts;
  facts.tick_rate = image_.find("TIM5_IRQHandler") ? trace::kTickRate : 0;
  facts.takes_reference_changes = controller_.takes_reference_changes();
  live_.emplace(static_cast<std::uint16_t>(*o_.serve), controller_, extras_, facts);
  // The first line on standard output (unless an output is written there).
  std::FILE* out = outputs_.on_standard_output() ? stderr : stdout;
  fmt::print(out, "serving http://127.0.0.1:{}/\n", live_->port());
  std::fflush(out);

  controller_.observe([this, next = std::chrono::steady_clock::time_point{}, count = std::uint64_t{0}](
                          const control::Controller& c, double, const trace::TickRecord&) mutable {
    if (++count % kClockTicks != 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next) return;
    next = now + kExtrasInterval;
    auto x = std::make_shared<live::Extras>();
    const control::BoardAccess& b = c.board();
    x->pe8_cycles = b.pe8_cycles();
    x->tick_budget = b.tick_budget();
    x->stack_bytes = b.stack_bytes();
    const auto previous = extras_.get();
    x->change_count = c.changes().size();
    x->changes = previous && previous->change_count == x->change_count ? previous->changes : change_notes(c.changes());
    extras_.publish(std::move(x));
  });
}

void BoardRun::end_live(const RunEnd& end, const RunNotes& notes, int status) {
  if (!live_) return;
  live::RunEndNote note;
  note.outcome = outcome_label(end);
  note.message = notes.incomplete;
  note.summary = summary(machine_, board_, ticks_, pulse_, refresh_, notes);
  note.exit_status = status;
  note.time_s = static_cast<double>(machine_.seconds());
  note.lcd = probed_.display();
  if (end.result.outcome == Outcome::firmware_fault || end.result.outcome == Outcome::bus_fault) {
    static constexpr const char* kNames[] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7", "r8",
                                             "r9", "r10", "r11", "r12", "sp", "lr", "pc", "xpsr"};
    for (unsigned i = 0; i < std::size(kNames); ++i)
      note.registers.emplace_back(kNames[i], machine_.cpu().reg(static_cast<Reg>(i)));
  }
  // The last of the extras: the changes as the run left them.
  auto x = std::make_shared<live::Extras>();
  x->pe8_cycles = probed_.pe8_cycles();
  x->tick_budget = probed_.tick_budget();
  x->stack_bytes = probed_.stack_bytes();
  x->changes = change_notes(controller_.changes());
  x->change_count = controller_.changes().size();
  extras_.publish(std::move(x));
  live_->ended(std::move(note));
  live_->linger(o_.hold);
}

}  // namespace vboard
