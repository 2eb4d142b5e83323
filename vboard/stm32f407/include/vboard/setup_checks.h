// Set-ups the chip would reject or run differently from the board, as the
// firmware makes them: a peripheral used while its clock is off, a PLL or
// bus clock outside the datasheet's limits, too few flash wait states for
// HCLK at the supply voltage, SYSRESETREQ, a vector table VTOR places off
// the alignment the architecture asks, and DAC codes outside the output
// buffer's linear range. Each kind is reported once, with the first case
// and how often it came; none stops the run.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "board/board_time.h"
#include "board/clock_enables.h"
#include "board/peripheral.h"
#include "board/rcc.h"

namespace board {
class Stm32f407;
}

namespace vboard {

class SetupChecks {
 public:
  static constexpr double kMinVdd = 1.8, kMaxVdd = 3.6;
  // The buffered DAC output is linear from this far above 0 V to this far below VDDA.
  static constexpr double kDacMargin = 0.2;

  // vdd: the supply (VDD = VDDA = VREF+), volts.
  explicit SetupChecks(double vdd);
  double vdd() const { return vdd_; }

  // Where the machine is when a warning comes (the instruction), for its message.
  void locate_with(std::function<std::string()> where) { where_ = std::move(where); }

  // A peripheral block accessed while its clock is off.
  void clock_off(const board::ClockEnable& enable, board::Address address, bool write, board::Seconds at);
  // After a write to RCC, PWR or FLASH: the clock tree and the flash's wait states.
  void clock_tree(const board::Stm32f407& chip, board::Seconds at);
  // After a write to VTOR.
  void vector_table(std::uint32_t vtor, board::Seconds at);
  // SYSRESETREQ written: the chip resets.
  void system_reset(board::Seconds at);
  // A watchdog expired (cause: which): the chip resets. Not a warning, a
  // line of its own: how often each did, the first and the last time.
  void watchdog_reset(board::ResetCause cause, board::Seconds at);
  // A code the buffered DAC channel (1 or 2) puts out.
  void dac_sample(unsigned channel, std::uint16_t code) {
    Channel& c = dac_[channel - 1];
    ++c.samples;
    if (code < dac_low_ || code > dac_high_) ++c.outside;
  }

  struct Warning {
    std::string message;  // the first case
    std::uint64_t count = 0;
    std::string kind;     // "pll", "buses", "latency", "prefetch", "vtor", "reset", "clock off: GPIOE"
  };
  // In the order they first came.
  std::vector<Warning> warnings() const;
  // The summary's lines: one for each warning, one for the DAC's range.
  std::string report() const;

  // The samples a DAC channel (1 or 2) put out outside the linear range.
  std::uint64_t dac_outside(unsigned channel) const { return dac_[channel - 1].outside; }

  // The codes inside the linear range at this supply.
  std::uint16_t dac_low() const { return dac_low_; }
  std::uint16_t dac_high() const { return dac_high_; }

 private:
  // A problem of a kind, found now (or not: then a later one counts again).
  void problem(const std::string& kind, bool now, const std::string& message);
  std::string where(board::Seconds at) const;

  double vdd_;
  std::uint16_t dac_low_, dac_high_;
  std::function<std::string()> where_;
  struct Kind {
    Warning warning;
    std::size_t order = 0;
    bool active = false;  // the problem stands (counted once until it clears)
  };
  std::map<std::string, Kind> kinds_;
  struct Channel {
    std::uint64_t samples = 0, outside = 0;
  };
  Channel dac_[2];
  struct WatchdogResets {
    std::uint64_t count = 0;
    board::Seconds first = 0, last = 0;
  };
  WatchdogResets watchdogs_[2];  // the independent watchdog's, the window watchdog's
};

}  // namespace vboard
