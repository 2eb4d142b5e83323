// The Cortex-M4 core of Debian's unicorn 2 behind the board's Cpu interface.
#pragma once

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "vboard/cpu.h"

struct uc_struct;

namespace vboard {

// The version of the unicorn library loaded at run time, "2.1.1".
std::string unicorn_version();

class UnicornCpu final : public Cpu {
 public:
  // Throws std::runtime_error when the library loaded is one the board cannot run on.
  explicit UnicornCpu(CpuEvents& events);
  ~UnicornCpu() override;
  UnicornCpu(const UnicornCpu&) = delete;
  UnicornCpu& operator=(const UnicornCpu&) = delete;

  void map_memory(Address base, std::span<std::uint8_t> storage, unsigned access) override;
  void map_mmio(Address base, std::uint32_t size) override;
  std::uint32_t reg(Reg r) const override;
  void set_reg(Reg r, std::uint32_t value) override;
  void read_regs(std::span<const Reg> regs, std::span<std::uint32_t> values) const override;
  void write_regs(std::span<const Reg> regs, std::span<const std::uint32_t> values) override;
  void refresh_mode() override;
  void read(Address address, std::span<std::uint8_t> out) const override;
  void write(Address address, std::span<const std::uint8_t> data) override;
  StopInfo run() override;
  void stop() override;
  void watch_instruction(Address address, bool on) override;
  void watch_every_instruction(bool on) override;
  void watch_memory(Address address, std::uint32_t length, unsigned access, bool on) override;
  void code_changed(Address address, std::uint32_t length) override;

  struct Trampolines;  // the C callbacks; they reach the members below

 private:
  friend struct Trampolines;
  struct Window {
    UnicornCpu* cpu;
    Address base;
  };

  uc_struct* uc_ = nullptr;
  CpuEvents& events_;
  bool stop_requested_ = false;
  enum class Context { other, block, instruction, interrupt };
  Context context_ = Context::other;  // the callback running now
  Address block_address_ = 0;         // of the block whose hook runs now
  Address interrupt_pc_ = 0;          // where the processor exception whose hook runs now was raised
  std::optional<Address> stop_at_;    // the PC a stop from a block hook leaves
  std::exception_ptr callback_error_;
  // What the invalid-memory hook saw, for the stop report.
  bool memory_fault_ = false;
  Address fault_address_ = 0;
  int fault_type_ = 0;
  unsigned fault_size_ = 0;
  std::uint32_t fault_value_ = 0;
  std::vector<std::unique_ptr<Window>> windows_;
  // The memory the board owns: read and written in place, because the
  // engine's own write path looks for translated code on every page it
  // touches (no code runs from the stack, where exception frames go).
  struct Region {
    Address base;
    std::span<std::uint8_t> storage;
  };
  std::vector<Region> regions_;
  // Debugging hooks, by what they watch, as the engine has them.
  std::map<Address, std::size_t> instruction_hooks_;
  std::optional<std::size_t> step_hook_;
  bool hooks_removed_ = false;         // since the last run
  bool removed_everywhere_ = false;    // one of them was of every instruction or of memory
  std::vector<Address> removed_at_;    // the instructions whose hooks went
  std::set<Address> wanted_instruction_hooks_;  // instruction_hooks_ once the next run starts
  void apply_instruction_hooks();
  bool leave_at_first_block_ = false;  // the run that lets them go
  std::uint32_t first_block_bytes_ = 0;  // what it met
  // Hooks and translations are changed only while the engine is out of its
  // run: one asked for from a callback (a gdb that went away while the core
  // ran) waits, in order, for the run to end, which it asks for.
  struct Deferred {
    enum class Kind { instruction, every_instruction, memory, code } kind;
    Address address = 0;
    std::uint32_t length = 0;
    unsigned access = 0;
    bool on = false;
  };
  bool in_engine_ = false;
  std::vector<Deferred> deferred_;
  bool defer(const Deferred& change);  // true when it must wait
  void apply_deferred();
  std::map<std::tuple<Address, std::uint32_t, unsigned>, std::vector<std::size_t>> memory_hooks_;
  std::uint8_t* host(Address address, std::size_t size) const;
  void drop_translations();  // of all code
  enum class Hint { none, wait_for_event, yield };
  Hint hint_before(Address pc) const;
};

}  // namespace vboard
