#include "vboard/fault_watch.h"

#include <fmt/format.h>

#include <utility>

#include "vboard/scheduler.h"

namespace vboard {

FaultWatch::FaultWatch(const ElfImage& image, const Exceptions& exceptions, const Board& board, Scheduler& scheduler)
    : image_(image), exceptions_(exceptions), board_(board), scheduler_(scheduler) {}

std::string FaultWatch::where(Address pc) const {
  const std::string function = image_.function_at(pc);
  if (!function.empty()) return fmt::format("0x{:08X} ({})", pc, function);
  // Hand-written code often has labels without sizes: name one that starts right there.
  for (const char* name : {"HardFault_Handler", "Default_Handler", "Reset_Handler"}) {
    if (auto s = image_.find(name); s && s->address == pc) return fmt::format("0x{:08X} ({})", pc, name);
  }
  return fmt::format("0x{:08X}", pc);
}

std::string FaultWatch::with_faults_taken(std::string report) const {
  for (const std::string& f : exceptions_.fault_log()) report += "; after " + f;
  return report;
}

void FaultWatch::fail(Outcome outcome, std::string report, Address pc) {
  if (!failure_) failure_ = RunResult{outcome, std::move(report), pc};
  scheduler_.stop();
}

void FaultWatch::lockup(const Lockup& l) {
  locked_up_ = true;
  fail(Outcome::firmware_fault, with_faults_taken("lockup: " + l.what) + fmt::format(" (PC {})", where(l.pc)), l.pc);
}

void FaultWatch::peripheral_fault(const board::BusError& e, const char* access, unsigned size, Address pc) {
  fail(Outcome::bus_fault,
       fmt::format("bus fault: {} ({} of {} bytes by the instruction at {})", e.what(), access, size, where(pc)), pc);
}

void FaultWatch::board_limit(const board::ModelLimit& e, Address pc) { fail(Outcome::board_limit, e.what(), pc); }

void FaultWatch::memory_fault(const StopInfo& stop) {
  fail(Outcome::bus_fault,
       fmt::format("memory fault: {} at address 0x{:08X} (PC {})", stop.what, stop.address, where(stop.pc)), stop.pc);
}

void FaultWatch::emulator_error(const StopInfo& stop) {
  fail(Outcome::emulator_error, fmt::format("emulator error: {} (PC {})", stop.what, where(stop.pc)), stop.pc);
}

void FaultWatch::bad_frame(std::uint32_t exc_return, Address sp) {
  fail(Outcome::firmware_fault,
       fmt::format("exception return with EXC_RETURN 0x{:08X}: the frame at SP 0x{:08X} is not in RAM", exc_return, sp),
       exc_return);
}

void FaultWatch::stuck_in_handler(Address pc) {
  fail(Outcome::firmware_fault,
       with_faults_taken(fmt::format("the firmware is stuck in an endless loop at {} in handler mode ({})", where(pc),
                                     exception_name(exceptions_.current()))),
       pc);
}

void FaultWatch::waits_for_nothing(Address pc) {
  fail(Outcome::firmware_fault, fmt::format("the firmware waits at {} for an event that never comes", where(pc)), pc);
}

// A firmware that spins in a fault handler in a loop other than "b ." would otherwise run for ever.
bool FaultWatch::stalled_in(unsigned exception, Address pc) {
  const Seconds now = board_.time().seconds();
  if (!fault_since_) fault_since_ = now;
  if (now - *fault_since_ < kFaultStall) return false;
  fail(Outcome::firmware_fault,
       with_faults_taken(fmt::format("the firmware has stayed in {} for {} s of simulated time (PC {})",
                                     exception_name(exception), static_cast<double>(kFaultStall), where(pc))),
       pc);
  return true;
}

// Without a core clock no time passes and nothing ever runs again: the run could reach no limit of time.
void FaultWatch::clock_stop(Address pc) {
  fail(Outcome::firmware_fault,
       fmt::format("the core clock has stopped (0 Hz) at {}: the core runs no more", where(pc)), pc);
}

std::optional<RunResult> FaultWatch::take() {
  locked_up_ = false;
  fault_since_.reset();
  return std::exchange(failure_, std::nullopt);
}

}  // namespace vboard
