// The board's view of a processor core: registers, memory and a run loop
// that reports translation blocks, exception returns, processor exceptions
// and peripheral accesses to the board. The board owns time, interrupts and
// peripherals; the core only executes instructions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vboard {

using Address = std::uint32_t;

enum class Reg : unsigned {
  r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, sp, lr, pc,
  xpsr, apsr_nzcv, ipsr, control, primask, basepri, faultmask, msp, psp, fpscr,
  iepsr,  // IPSR and EPSR: xPSR without the APSR
  s0,     // s0 to s31 follow
};
constexpr Reg s_reg(unsigned n) { return static_cast<Reg>(static_cast<unsigned>(Reg::s0) + n); }
constexpr Reg r_reg(unsigned n) { return static_cast<Reg>(n); }

// Processor exceptions the core raises by itself while executing.
enum class CoreFault {
  undefined_instruction,  // also coprocessor instructions the core cannot run
  supervisor_call,        // SVC: not a fault, the SVCall exception
  breakpoint,
  other,
};

class CpuEvents {
 public:
  virtual ~CpuEvents() = default;
  // A translation block is about to run: bytes of code from address.
  virtual void on_block(Address address, std::uint32_t bytes) = 0;
  // The core branched to an EXC_RETURN value in handler mode.
  virtual void on_exception_return(std::uint32_t exc_return) = 0;
  // The core raised an exception; pc is the instruction's address (for an SVC,
  // the address after it).
  virtual void on_core_fault(CoreFault fault, Address pc) = 0;
  virtual std::uint32_t mmio_read(Address address, unsigned size) = 0;
  virtual void mmio_write(Address address, std::uint32_t value, unsigned size) = 0;
  // Debugging, only where the board asked for it (Cpu::watch_instruction and
  // friends): the instruction at address is about to run; every instruction
  // is about to run (while stepping); the code accessed memory in a watched range.
  virtual void on_watched_instruction(Address address) = 0;
  virtual void on_step(Address address) = 0;
  virtual void on_watched_memory(Address address, unsigned size, bool write) = 0;
};

enum class StopKind {
  requested,         // stop() was called
  wait_for_interrupt,  // WFI or WFE (which the board lets wait as WFI does)
  undefined_instruction,  // pc is the instruction's address
  memory_fault,      // unmapped or protected memory, or a misaligned access
  emulator_error,    // anything else the emulator gave up on
};

struct StopInfo {
  StopKind kind = StopKind::requested;
  Address pc = 0;
  Address address = 0;  // the faulting address, for memory faults
  // A memory fault of a load or store: its size, and for a store what it
  // wrote (pc is then its block's start, as for a peripheral access).
  unsigned size = 0;
  std::optional<std::uint32_t> stored;
  std::string what;
};

enum class Access : unsigned { read = 1, write = 2, execute = 4 };
constexpr unsigned operator|(Access a, Access b) { return static_cast<unsigned>(a) | static_cast<unsigned>(b); }

class Cpu {
 public:
  virtual ~Cpu() = default;

  // Memory the board owns and the core works on directly; base and size 4 KiB aligned.
  virtual void map_memory(Address base, std::span<std::uint8_t> storage, unsigned access) = 0;
  // A window whose accesses all go to CpuEvents::mmio_read/mmio_write.
  virtual void map_mmio(Address base, std::uint32_t size) = 0;

  virtual std::uint32_t reg(Reg r) const = 0;
  virtual void set_reg(Reg r, std::uint32_t value) = 0;
  // Several registers in one call into the engine, in the order given (at most kMaxBatch).
  static constexpr std::size_t kMaxBatch = 40;
  virtual void read_regs(std::span<const Reg> regs, std::span<std::uint32_t> values) const = 0;
  virtual void write_regs(std::span<const Reg> regs, std::span<const std::uint32_t> values) = 0;
  // Makes writes of IPSR, xPSR or CONTROL take effect on the core's execution mode.
  virtual void refresh_mode() = 0;

  virtual void read(Address address, std::span<std::uint8_t> out) const = 0;
  virtual void write(Address address, std::span<const std::uint8_t> data) = 0;
  std::uint32_t read_word(Address address) const;
  void write_word(Address address, std::uint32_t value);

  // Runs from the current PC until stop() is called from a callback, WFI, or a fault.
  virtual StopInfo run() = 0;
  // From a callback: stop at the next block boundary. From the instruction
  // callbacks: stop before the instruction, with the PC at it.
  virtual void stop() = 0;

  // Debugging, set up while the core is stopped. The instruction callbacks
  // cost nothing for code they do not watch; a memory watch slows every
  // access a little while it is set.
  virtual void watch_instruction(Address address, bool on) = 0;
  virtual void watch_every_instruction(bool on) = 0;
  // Calls on_watched_memory for the accesses (Access::read and/or write) that touch [address, address + length).
  virtual void watch_memory(Address address, std::uint32_t length, unsigned access, bool on) = 0;
  // Code in [address, address + length) was written from outside: what was translated of it is dropped.
  virtual void code_changed(Address address, std::uint32_t length) = 0;
};

}  // namespace vboard
