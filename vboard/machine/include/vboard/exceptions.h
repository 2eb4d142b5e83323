// Exception entry and return as the Cortex-M4 performs them, and the choice
// of which pending exception runs: the core emulator executes instructions
// only, so stacking, vectoring, priorities and EXC_RETURN are the machine's.
// Pending and enabled state, priorities and the fault status live in the
// core's system registers (NVIC, SCB, SysTick), which the board models.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "board/memory_map.h"
#include "vboard/board.h"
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
  static constexpr std::uint32_t kFpcaBit = 1u << 2, kSpselBit = 1u << 1, kNprivBit = 1u << 0;
  static constexpr std::uint32_t kBasicFrame = 8 * 4, kExtendedFrame = 26 * 4;
  // FPCCR bits.
  static constexpr std::uint32_t kLspact = 1u << 0, kUser = 1u << 1, kThread = 1u << 3, kHfrdy = 1u << 4,
                                 kMmrdy = 1u << 5, kBfrdy = 1u << 6, kMonrdy = 1u << 8, kLspen = 1u << 30,
                                 kAspen = 1u << 31;

  Exceptions(Cpu& cpu, CoreSystem core, std::span<const board::memory_map::Region> memory_map)
      : cpu_(cpu), core_(core), memory_map_(memory_map) {}

  // Priority of an exception as the hardware compares it (negative for the
  // fixed ones), and its group (pre-emption) part.
  int priority(unsigned exception) const;
  int group_priority(unsigned exception) const;
  // What an exception must beat to pre-empt: the active exceptions and the
  // PRIMASK, FAULTMASK and BASEPRI boosts. 256 in thread mode, unboosted.
  int execution_priority() const;
  // PRIMASK, FAULTMASK or BASEPRI holds something off.
  bool masked() const;
  // The code may have written PRIMASK, FAULTMASK or BASEPRI (MSR, CPS):
  // they are read again when next needed.
  void masks_may_change() { masks_stale_ = true; }

  // The pending exception of highest priority, whether or not it can pre-empt; 0 if none.
  unsigned highest_pending() const;
  // The pending exception that would be taken now; 0 if none can pre-empt.
  unsigned takeable() const;

  // Stacks the context and branches to the exception's vector. A vector
  // that cannot be fetched or is no Thumb address escalates to HardFault.
  // Returns the fault description when the core locks up instead.
  // return_address: where the interrupted code goes on (the current PC if not given).
  std::optional<Lockup> enter(unsigned exception, std::optional<Address> return_address = std::nullopt);
  // A fault raised by an instruction: escalates to HardFault, or locks up
  // when it happens at HardFault or NMI priority.
  // resume: where the stacked return address points (pc if not given).
  std::optional<Lockup> fault(const std::string& what, Address pc, std::uint32_t cfsr_bits,
                              std::optional<Address> resume = std::nullopt);
  // The core branched to exc_return in handler mode: unstack and resume.
  // Returns the number of the exception that returned. Throws
  // std::runtime_error when the frame is not in RAM.
  unsigned exception_return(std::uint32_t exc_return);

  // Lazy stacking: an extended frame was entered with FPCCR.LSPEN set and
  // S0-S15 and FPSCR still wait to be saved (FPCCR.LSPACT).
  bool fp_state_pending() const;
  // The first floating-point instruction since: saves them at FPCAR and
  // clears LSPACT. Returns the lockup when FPCAR is not in RAM.
  std::optional<Lockup> preserve_fp_state();

  // Where the last entry or return sent the core, and where the last entry read its vector.
  Address last_target() const { return last_target_; }
  Address last_vector() const { return last_vector_; }
  // The last entry wrote S0-S15 and FPSCR too (an extended frame with lazy stacking off).
  bool last_entry_saved_fp() const { return last_entry_saved_fp_; }

  unsigned current() const { return active_.empty() ? 0 : active_.back(); }
  // After a reset: nothing active, no fault taken.
  void reset() {
    active_.clear();
    fault_log_.clear();
    last_entry_saved_fp_ = false;
    last_target_ = last_vector_ = 0;
    masks_stale_ = true;
  }
  const std::vector<unsigned>& active() const { return active_; }
  // Faults taken so far, oldest first, for the report.
  const std::vector<std::string>& fault_log() const { return fault_log_; }

 private:
  bool pending(unsigned exception) const;
  void set_active(unsigned exception, bool on);
  std::optional<Address> vector(unsigned exception, std::string& problem);
  bool executable(Address address) const;
  bool writable(Address address, std::uint32_t size) const;
  const std::array<std::uint32_t, 3>& masks() const;  // FAULTMASK, PRIMASK, BASEPRI
  std::uint32_t lazy_state(std::uint32_t fpccr, bool thread, std::uint32_t control) const;
  void fp_registers(std::uint8_t* out) const;  // S0-S15 and FPSCR, as the frame holds them

  static constexpr std::uint32_t kFpSlots = 0x20, kFpBytes = 17 * 4;
  static constexpr std::uint32_t kMemFaultEna = 1u << 16, kBusFaultEna = 1u << 17;

  Cpu& cpu_;
  CoreSystem core_;
  std::span<const board::memory_map::Region> memory_map_;
  std::vector<unsigned> active_;
  std::vector<std::string> fault_log_;
  bool last_entry_saved_fp_ = false;
  mutable std::array<std::uint32_t, 3> masks_{};
  mutable bool masks_stale_ = true;
  Address last_target_ = 0, last_vector_ = 0;
};

}  // namespace vboard
