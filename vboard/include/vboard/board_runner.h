// The virtual board: the firmware image on an emulated Cortex-M4 whose
// memory-mapped accesses reach the board models, with time counted in core
// cycles (one an instruction: a first model, good to the tick and the
// display refresh, not to the cycle).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/stm32f407.h"
#include "trace/tick_record.h"
#include "vboard/cpu.h"
#include "vboard/elf_image.h"
#include "vboard/exceptions.h"
#include "vboard/signal_source.h"

namespace vboard {

// How executed code turns into core cycles.
enum class Timing {
  instruction,  // one cycle an instruction: the first model
  cortex_m4,    // the Cortex-M4's instruction timings, per block, with branch refills and exception entry and exit
};

struct RunLimits {
  std::optional<Seconds> seconds;
  std::optional<std::uint64_t> ticks;
};

enum class Outcome {
  completed,       // the limit was reached (or the --ref-bits levels ran out)
  firmware_fault,  // HardFault taken and never left, lockup, a handler that never returns
  bus_fault,       // unmapped memory, or a peripheral register the board does not model
  emulator_error,  // the CPU emulator gave up
};

struct RunResult {
  Outcome outcome = Outcome::completed;
  std::string report;  // empty when completed
  Address pc = 0;
};

// Minimum, mean and maximum of a series of counts.
struct Spread {
  std::uint64_t count = 0, min = 0, max = 0, sum = 0;
  void add(std::uint64_t v);
  double mean() const { return count == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(count); }
};

enum class Signal : unsigned { pe15, pe10, pe8, dac1, dac2 };

class BoardRunner final : private CpuEvents {
 public:
  static constexpr unsigned kTim5Exception = Exceptions::kFirstIrq + board::Stm32f407::kTim5Irq;
  static constexpr std::uint8_t kRamFill = 0xA5;  // what RAM holds before the firmware writes it

  // Loads the image into flash and RAM as the programmer leaves them and
  // takes SP and PC from the vector table. Throws BadElf.
  explicit BoardRunner(const ElfImage& image);
  ~BoardRunner() override;

  board::Stm32f407& chip() { return chip_; }

  // Where PE15 comes from: a source on simulated time, a level for each tick
  // (applied just before the tick's exception entry), or a fixed level.
  void set_source(std::unique_ptr<SignalSource> source) { source_ = std::move(source); }
  void set_ref_bits(std::vector<std::uint8_t> levels) { ref_bits_ = std::move(levels); }
  void set_ref_level(bool level) { ref_level_ = level; }
  // Before run(); the default is Timing::instruction.
  void set_timing(Timing timing) { timing_ = timing; }
  Timing timing() const { return timing_; }

  // After every completed TIM5_IRQHandler, with the loop state read from the image.
  void on_tick(std::function<void(const trace::TickRecord&, Seconds at)> f) { on_tick_ = std::move(f); }
  // Every change of a watched signal: pin level 0/1 or DAC output code.
  void on_signal(std::function<void(Signal, std::uint32_t value, Seconds at)> f) { on_signal_ = std::move(f); }
  // Called about every `interval` of wall time while running.
  void on_progress(std::function<void()> f, std::chrono::milliseconds interval) {
    on_progress_ = std::move(f);
    progress_interval_ = interval;
  }

  RunResult run(const RunLimits& limits);

  Seconds seconds() const { return seconds_; }
  std::uint64_t cycles() const { return cycles_; }
  std::uint64_t ticks() const { return ticks_; }
  double wall_seconds() const { return wall_seconds_; }
  bool ref_bits_ran_out() const { return ref_bits_ran_out_; }
  const Spread& probe_pulse() const { return probe_pulse_; }      // PE8 high, in core cycles
  const Spread& tick_handler() const { return tick_handler_; }    // TIM5 entry to return, in instructions
  std::uint64_t instructions() const { return instructions_; }
  // Deepest use of the stack: bytes below the initial SP that no longer hold the fill.
  std::uint32_t stack_high_water() const;
  std::uint32_t initial_sp() const { return initial_sp_; }
  std::int32_t k() const;

 private:
  struct BlockInfo {
    Address address = 0;
    std::uint32_t bytes = 0;
    std::uint32_t instructions = 0;
    std::uint32_t cycles = 0;
    bool self_loop = false;
    std::int32_t fp_at = -1;  // byte offset of the first floating-point instruction
  };
  struct Watched {
    Symbol k, dk, in_pat, ptr_table, port_e, f_vco, table;
  };

  void on_block(Address address, std::uint32_t bytes) override;
  void on_exception_return(std::uint32_t exc_return) override;
  void on_core_fault(CoreFault fault, Address pc) override;
  std::uint32_t mmio_read(Address address, unsigned size) override;
  void mmio_write(Address address, std::uint32_t value, unsigned size) override;

  void sync();
  std::uint64_t cycles_until(Seconds at) const;
  std::uint64_t budget(const RunLimits& limits) const;
  void drive_ref(bool level);
  void before_entry(unsigned exception);
  void charge_exception(std::uint64_t cycles);
  enum class Service { go_on, redirected, stop };
  Service service_in_block(Address address);
  bool stalled(Address pc);
  void tick_completed();
  void fail(Outcome outcome, std::string report, Address pc);
  void lockup(const Lockup& l);
  void fill_block(BlockInfo& b, Address address, std::uint32_t bytes) const;
  std::uint32_t peek(Address address, std::uint32_t size) const;
  std::string where(Address pc) const;
  void signal(Signal s, std::uint32_t value);

  const ElfImage& image_;
  board::Stm32f407 chip_;
  std::vector<std::uint8_t> flash_, sram_, ccm_;
  std::unique_ptr<Cpu> cpu_;
  Exceptions exceptions_;
  Watched watched_;
  std::uint32_t initial_sp_ = 0, stack_floor_ = 0;

  std::uint64_t cycles_ = 0, deadline_ = 0;
  Timing timing_ = Timing::instruction;
  Address fall_through_ = 0;  // where the last block ends: a block elsewhere follows a taken branch
  Seconds seconds_ = 0;
  std::vector<BlockInfo> blocks_;
  std::optional<Address> idle_at_;
  bool wfi_ = false;
  std::optional<RunResult> failure_;
  bool must_stop_ = false;
  std::optional<Seconds> fault_since_;
  Seconds last_tick_at_ = 0;  // a fault or the tick limit: back to run() at the next block
  std::chrono::steady_clock::time_point next_progress_;
  const RunLimits* limits_ = nullptr;

  std::unique_ptr<SignalSource> source_;
  std::optional<Edge> next_edge_;
  std::vector<std::uint8_t> ref_bits_;
  std::size_t next_bit_ = 0;
  bool ref_level_ = false, ref_bits_ran_out_ = false, stop_before_tick_ = false;

  std::uint64_t instructions_ = 0;
  std::uint64_t ticks_ = 0, tick_entry_instructions_ = 0, probe_rose_ = 0;
  bool probe_high_ = false;
  Spread probe_pulse_, tick_handler_;
  double wall_seconds_ = 0;

  std::function<void(const trace::TickRecord&, Seconds)> on_tick_;
  std::function<void(Signal, std::uint32_t, Seconds)> on_signal_;
  std::function<void()> on_progress_;
  std::chrono::milliseconds progress_interval_{250};
};

}  // namespace vboard
