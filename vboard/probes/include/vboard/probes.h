// What the tools watch in tonelock's own firmware, each part optional: the
// loop's state through the image's symbols (a tick record after every
// sample tick), the PE8 probe pulse, the length of the sample tick's
// handler, the reference given level by level before each tick, and the
// waveforms of PE15, PE10, PE8 and both DAC channels. The machine and the
// board know none of this; the probes subscribe to them.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "board/memory_map.h"
#include "board/supply.h"
#include "outputs/gtkwave_save.h"
#include "outputs/waveform.h"
#include "trace/tick_record.h"
#include "vboard/elf_image.h"
#include "vboard/machine.h"
#include "vboard/pin_activity.h"
#include "vboard/stm32f407_board.h"

namespace vboard {

// Minimum, mean and maximum of a series of counts, and the latest.
struct Spread {
  std::uint64_t count = 0, min = 0, max = 0, sum = 0, last = 0;
  void add(std::uint64_t v);
  double mean() const { return count == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(count); }
};

// The pins the firmware uses on port E.
inline constexpr unsigned kProbePin = 8, kNcoPin = 10;

// The loop's variables as the image's symbol table places them; each is
// absent when the image does not define it.
struct LoopSymbols {
  std::optional<Symbol> k, dk, in_pat, ptr_table, port_e;

  // Those the image defines must be variables of 1, 2 or 4 bytes in RAM.
  // Throws BadElf naming the first that is not.
  static LoopSymbols find(const ElfImage& image, std::span<const board::memory_map::Region> map);
  // Throws BadElf naming the first of `names` the image lacks, and `what` needs it.
  void require(const ElfImage& image, std::initializer_list<std::string_view> names, std::string_view what) const;
};

// The sample ticks: every completed TIM5 handler, its length in core cycles
// from the entry to the end of the return (the tick's share of its
// period), and the ticks that overran their period: an update event came
// while the handler still ran.
class SampleTicks {
 public:
  // A run waiting for ticks alone ends in a firmware fault after this much board time without one.
  static constexpr Seconds kStall = 10;

  SampleTicks(Machine& machine, Stm32f407Board& board, LoopSymbols symbols);

  // After every tick, with the loop state read from the image (the fields
  // whose symbols the image lacks are 0).
  void on_tick(std::function<void(const trace::TickRecord&, Seconds at)> f) { on_tick_ = std::move(f); }
  // Ends the run after this many ticks; with watchdog, a run that sees no
  // tick for kStall of board time ends in a firmware fault.
  void stop_after(std::uint64_t ticks, bool watchdog);

  std::uint64_t count() const { return count_; }
  // When the first tick completed, and the mean time between ticks since (none before two ticks).
  std::optional<Seconds> first_at() const { return count_ == 0 ? std::nullopt : std::optional(first_at_); }
  std::optional<Seconds> period() const;
  const Spread& handler() const { return handler_; }  // instructions from entry to return
  const Spread& budget() const { return budget_; }    // core cycles from entry to return
  std::uint64_t overruns() const { return overruns_; }
  std::optional<Seconds> first_overrun_at() const { return first_overrun_at_; }
  std::optional<std::int32_t> k() const;

 private:
  // A loop variable read in place after every tick: 0 where the image lacks it.
  class Variable {
   public:
    Variable(const Machine& machine, const std::optional<Symbol>& symbol);
    std::uint32_t value() const;

   private:
    const std::uint8_t* at_ = nullptr;
    unsigned size_ = 0;
  };

  void completed();

  Machine& machine_;
  Stm32f407Board& board_;
  LoopSymbols symbols_;
  Variable port_e_, in_pat_, dk_, k_, ptr_table_;
  std::uint64_t count_ = 0, entry_instructions_ = 0, entry_cycles_ = 0, entry_updates_ = 0, overruns_ = 0;
  std::optional<Seconds> first_overrun_at_;
  Spread budget_;
  std::optional<std::uint64_t> limit_;
  Seconds first_at_ = 0, last_at_ = 0;
  Spread handler_;
  std::function<void(const trace::TickRecord&, Seconds)> on_tick_;
};

// TIM5's update period in core cycles as the timer and the clocks stand; nothing while it does not count.
std::optional<double> tick_period(const board::Stm32f407& chip);

// The display's refreshes: each time the firmware points the display at its
// frequency field (line 1, address 7) to write it again; the interval is
// the real time between two.
class DisplayRefresh {
 public:
  static constexpr std::uint8_t kFieldAddress = 7;
  explicit DisplayRefresh(Stm32f407Board& board);
  const Spread& interval() const { return interval_; }  // nanoseconds

 private:
  std::optional<board::Nanoseconds> last_;
  Spread interval_;
};

// How long PE8 stays high, in core cycles: from the store that raises it to
// the store that lowers it.
class ProbePulse {
 public:
  explicit ProbePulse(Stm32f407Board& board);
  const Spread& pulse() const { return pulse_; }

 private:
  std::optional<std::uint64_t> rose_;
  Spread pulse_;
};

// The reference given level by level: before each tick's entry PE15 takes
// the next level, asked for only then; when they run out the run ends there.
class TickLevels {
 public:
  // next: the next level, or nothing when there are no more.
  TickLevels(Machine& machine, Stm32f407Board& board, std::function<std::optional<bool>()> next);
  bool ran_out() const { return ran_out_; }

 private:
  std::function<std::optional<bool>()> next_;
  bool ran_out_ = false;
};

// The waveforms the viewers show: the loop's pins on port E, the display
// bus on port D (PD0-PD3 the data nibble DB4-DB7, PD6 the enable strobe,
// PD7 register select) and both DAC outputs as their 12-bit codes, in volts
// of the board's supply (VDDA = VREF+: the code over 4095 of it, as the DAC
// converts).
// Pins probed besides (--probe) follow, those not among them already.
std::vector<outputs::WaveChannel> wave_channels(const board::Supply& supply, std::span<const PinName> probed = {});
// The channels the GTKWave save file folds under one heading.
std::vector<outputs::GtkwaveGroup> wave_groups();
// Calls f for every change on those lines: the channel's index in
// wave_channels(), its new value, and the board time.
void watch_waves(Stm32f407Board& board, std::function<void(std::size_t channel, std::uint32_t value, board::Nanoseconds at)> f,
                 std::span<const PinName> probed = {});
// The probed pins the waveforms show besides their own lines.
std::vector<PinName> extra_pins(std::span<const PinName> probed);

}  // namespace vboard
