// How a run ends when it does not complete: the first failure is kept, with
// its outcome, a report naming where the core was (in the image's
// functions) and the faults taken before it, and ends the run. Watched
// here too: a core that has stayed in HardFault or NMI for a second of board
// time (a fault handler looping in a way other than "b ."), and a core
// clock that has stopped, after which no time could pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "board/peripheral.h"
#include "vboard/board.h"
#include "vboard/cpu.h"
#include "vboard/elf_image.h"
#include "vboard/exceptions.h"

namespace vboard {

class Scheduler;

enum class Outcome {
  completed,       // the limit was reached, or an observer ended the run
  firmware_fault,  // HardFault taken and never left, lockup, a handler that never returns
  bus_fault,       // unmapped memory, or a peripheral register the board does not model
  emulator_error,  // the CPU emulator gave up
  board_limit,     // the firmware used a mode or feature the board's models do not have
};

struct RunResult {
  Outcome outcome = Outcome::completed;
  std::string report;  // empty when completed
  Address pc = 0;
};

class FaultWatch {
 public:
  // Board time a core may stay in HardFault or NMI before the run ends.
  static constexpr Seconds kFaultStall = 1;

  FaultWatch(const ElfImage& image, const Exceptions& exceptions, const Board& board, Scheduler& scheduler);

  // "0x08002392 (HardFault_Handler)".
  std::string where(Address pc) const;

  // Ends the run with this outcome, unless a failure came first.
  void fail(Outcome outcome, std::string report, Address pc);
  // The core locked up (a fault at HardFault priority).
  void lockup(const Lockup& l);
  // What a run that ends on these reports.
  void peripheral_fault(const board::BusError& e, const char* access, unsigned size, Address pc);
  void board_limit(const board::ModelLimit& e, Address pc);
  void memory_fault(const StopInfo& stop);
  void emulator_error(const StopInfo& stop);
  void bad_frame(std::uint32_t exc_return, Address sp);
  void stuck_in_handler(Address pc);  // a "b ." in handler mode
  void waits_for_nothing(Address pc);  // idle, and nothing on the board will ever happen

  // At a scheduling point at pc: true when the run ends for either.
  bool stalled(Address pc) {
    const unsigned e = exceptions_.current();
    if (e != Exceptions::kHardFault && e != Exceptions::kNmi) {
      fault_since_.reset();
      return false;
    }
    return stalled_in(e, pc);
  }
  bool clock_stopped(Address pc) {
    if (board_.core_clock().value != 0) return false;
    clock_stop(pc);
    return true;
  }

  bool failed() const { return failure_.has_value(); }
  const std::optional<RunResult>& failure() const { return failure_; }
  bool locked_up() const { return locked_up_; }  // the failure is a lockup
  // For a debugger that halts the core instead: the failure, taken away,
  // and the watch starts afresh; and put back, when the debugger ends the run there.
  std::optional<RunResult> take();
  void put_back(RunResult failure) { failure_ = std::move(failure); }
  RunResult result() const { return failure_.value_or(RunResult{}); }

  // A system reset: no failure, nothing watched.
  void reset() {
    failure_.reset();
    locked_up_ = false;
    fault_since_.reset();
  }

 private:
  bool stalled_in(unsigned exception, Address pc);
  void clock_stop(Address pc);
  std::string with_faults_taken(std::string report) const;

  const ElfImage& image_;
  const Exceptions& exceptions_;
  const Board& board_;
  Scheduler& scheduler_;
  std::optional<RunResult> failure_;
  bool locked_up_ = false;
  std::optional<Seconds> fault_since_;
};

}  // namespace vboard
