// Exception entry and return as the Cortex-M4 performs them, and the choice
// of which pending exception runs: the core emulator executes instructions
// only, so stacking, vectoring, priorities and EXC_RETURN are the board's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/stm32f407.h"
#include "vboard/cpu.h"

namespace vboard {

// "HardFault", "SysTick", "IRQ 50", ...
std::string exception_name(unsigned exception);

// The core stopped making progress the chip could recover from.
struct Lockup {
  std::string what;
  Address pc = 0;
};

class Exceptions {
 public:
  static constexpr unsigned kNmi = 2, kHardFault = 3, kSvCall = 11, kPendSv = 14, kSysTick = 15, kFirstIrq = 16;
  static constexpr std::uint32_t kFpcaBit = 1u << 2, kSpselBit = 1u << 1;
  static constexpr std::uint32_t kBasicFrame = 8 * 4, kExtendedFrame = 26 * 4;

  Exceptions(Cpu& cpu, board::Stm32f407& chip) : cpu_(cpu), chip_(chip) {}

  // Priority of an exception as the hardware compares it (negative for the
  // fixed ones), and its group (pre-emption) part.
  int priority(unsigned exception) const;
  int group_priority(unsigned exception) const;
  // What an exception must beat to pre-empt: the active exceptions and the
  // PRIMASK, FAULTMASK and BASEPRI boosts. 256 in thread mode, unboosted.
  int execution_priority() const;

  // The pending exception of highest priority, whether or not it can pre-empt; 0 if none.
  unsigned highest_pending() const;
  // The pending exception that would be taken now; 0 if none can pre-empt.
  unsigned takeable() const;

  // Stacks the context (the return address is the current PC) and branches
  // to the exception's vector. A vector that cannot be fetched or is no Thumb
  // address escalates to HardFault. Returns the fault description when the
  // core locks up instead.
  // return_address: where the interrupted code goes on (the current PC if not given).
  std::optional<Lockup> enter(unsigned exception, std::optional<Address> return_address = std::nullopt);
  // A fault raised by an instruction: escalates to HardFault, or locks up
  // when it happens at HardFault or NMI priority.
  // resume: where the stacked return address points (pc if not given).
  std::optional<Lockup> fault(const std::string& what, Address pc, std::uint32_t cfsr_bits,
                              std::optional<Address> resume = std::nullopt);
  // The core branched to exc_return in handler mode: unstack and resume.
  // Returns the number of the exception that returned.
  unsigned exception_return(std::uint32_t exc_return);

  unsigned current() const { return active_.empty() ? 0 : active_.back(); }
  const std::vector<unsigned>& active() const { return active_; }
  // Faults taken so far, oldest first, for the report.
  const std::vector<std::string>& fault_log() const { return fault_log_; }

 private:
  bool pending(unsigned exception) const;
  void set_active(unsigned exception, bool on);
  std::optional<Address> vector(unsigned exception, std::string& problem) const;
  bool executable(Address address) const;

  Cpu& cpu_;
  board::Stm32f407& chip_;
  std::vector<unsigned> active_;
  std::vector<std::string> fault_log_;
};

}  // namespace vboard
