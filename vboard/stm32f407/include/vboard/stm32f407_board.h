// The board the firmware runs on, as the machine sees it: the STM32F407
// models with the display controller on port D (clocked by board time) and
// a signal source driving PE15, whose edges are events on board time. Every
// access passes the checks of set-ups the chip would reject or run
// differently (SetupChecks): a block whose clock is off ignores writes and
// reads 0, as on the chip. Which blocks have clock gates, which writes the
// checks follow and which may change what is pending all come from the
// chip's table of blocks.
#pragma once

#include <array>
#include <bitset>
#include <string_view>
#include <vector>
#include <memory>
#include <optional>
#include <utility>

#include "board/clock_enables.h"
#include "board/stm32f407.h"
#include "board/stm32f407_blocks.h"
#include "board/supply.h"
#include "trace/signal_source.h"
#include "vboard/board.h"
#include "vboard/setup_checks.h"

namespace vboard {

// The source driving PE15 (shared with the simulator).
using trace::Edge;
using trace::SignalSource;

class Stm32f407Board final : public Board {
 public:
  static constexpr unsigned kTim5Exception = 16 + board::irq_line("TIM5");
  static constexpr unsigned kReferencePin = 15;  // PE15

  // The board's supply (the flash's wait states, the DAC's range and its volts).
  explicit Stm32f407Board(board::Supply supply = {});
  const board::Supply& supply() const { return supply_; }

  board::Stm32f407& chip() { return chip_; }
  const board::Stm32f407& chip() const { return chip_; }

  // PE15 follows a source on board time from now on, or holds a level.
  void set_reference(std::unique_ptr<SignalSource> source);
  void hold_reference(bool level);

  std::span<const board::memory_map::Region> memory_map() const override { return board::memory_map::kRegions; }
  std::uint32_t read(board::Address address, unsigned size) override {
    note_use(address);
    if (const board::ClockEnable* e = gate(address); e != nullptr && !clocked(*e)) {
      checks_.clock_off(*e, address, false, chip_.time().seconds());
      return 0;
    }
    return chip_.bus().read(address, size);
  }
  bool write(board::Address address, std::uint32_t value, unsigned size) override { return write(address, value, size, true); }
  bool poke(board::Address address, std::uint32_t value, unsigned size) override { return write(address, value, size, false); }
  // As the chip reads: 0 from a block whose clock is off (but no warning).
  std::uint32_t peek(board::Address address, unsigned size) const override {
    if (const board::ClockEnable* e = gate(address); e != nullptr && !clocked(*e)) return 0;
    return chip_.bus().peek(address, size);
  }
  void set_debugger_attached(bool attached) override { chip_.core_debug.set_debugger_attached(attached); }
  // SYSRESETREQ, or a watchdog's request; the reset that follows records its cause.
  bool take_reset_request() override { return std::exchange(reset_requested_, false); }
  const board::BoardTime& time() const override { return chip_.time(); }
  void advance(board::Cycles cycles) override;
  board::Cycles cycles_to_next_event() const override;
  board::Hertz core_clock() const override { return chip_.rcc.hclk(); }
  std::uint32_t flash_acr() const override { return chip_.flash.value(0); }
  std::optional<board::Hertz> apb_clock(board::Address address) const override;
  // HCLK and RCC_CFGR, whose prescalers give PCLK1 and PCLK2 (each such pair a number of its own).
  std::uint64_t clock_setup() const override {
    const std::uint64_t hclk = chip_.rcc.hclk().value;
    return hclk >> 32 == 0 ? hclk << 32 | chip_.rcc.cfgr() : 0;
  }
  CoreSystem core_system() override { return {chip_.nvic, chip_.scb, chip_.systick}; }
  // The 1 MiB flash's sectors: 0 to 3 of 16 KiB, 4 of 64 KiB, 5 to 11 of 128 KiB.
  static constexpr std::array<SectorRun, 3> kFlashSectors{{{4, 0x4000}, {1, 0x10000}, {7, 0x20000}}};
  std::span<const SectorRun> flash_sectors() const override { return kFlashSectors; }
  void reset() override;

  SetupChecks& checks() { return checks_; }
  const SetupChecks& checks() const { return checks_; }

  // The blocks the firmware (or a debugger) has read or written, in the table's order.
  std::vector<std::string_view> blocks_used() const;

 private:
  // checked: the firmware's write, which the set-up checks follow; a debugger's is not.
  bool write(board::Address address, std::uint32_t value, unsigned size, bool checked);
  // A write's rare ends, out of line: to a block whose clock is off, and
  // the checks and effects after a write to RCC, FLASH, PWR or the SCS.
  [[gnu::noinline]] bool refused(const board::ClockEnable& e, board::Address address, bool checked);
  [[gnu::noinline]] bool after_system_write(unsigned after, board::Address address, bool checked);
  void schedule_edge();
  // Whether the reference's next edge comes within the next cycles.
  bool edge_within(board::Cycles cycles) const { return next_edge_ && chip_.now() + cycles >= edge_cycle_; }
  // Lets time pass up to the last edge within the cycles (out of line: an
  // edge comes once in many steps); returns the cycles left after it.
  [[gnu::noinline]] board::Cycles advance_through_edges(board::Cycles cycles);
  // The clock enable of the block at an address, if it has one: looked up by
  // 1 KiB page of the peripheral window, where every gated block lies.
  static constexpr board::Address kPagedBase = board::memory_map::kPeripherals.base;
  using PageGates = std::array<const board::ClockEnable*, board::memory_map::kPeripherals.size / 0x400>;
  static const PageGates kPageGates;
  static const board::ClockEnable* gate(board::Address address) {
    const board::Address page = (address - kPagedBase) >> 10;
    return page < kPageGates.size() ? kPageGates[page] : nullptr;
  }
  bool clocked(const board::ClockEnable& e) const { return chip_.rcc.enabled(e.enable_register, e.bit); }
  void dac_written(board::Address address);
  // The block an access reaches, counted as used: the peripheral window by
  // its 1 KiB pages, the core's private bus by its blocks.
  void note_use(board::Address address) {
    const board::Address page = (address - kPagedBase) >> 10;
    if (page < kPageGates.size()) {
      pages_used_[page] = true;
    } else if (const std::size_t block = board::block_index_at(address); block < board::kBlockCount) {
      core_blocks_used_.set(block);
    }
  }
  // A watchdog asks for a reset: noted, as SYSRESETREQ is.
  bool watchdog_reset() { return chip_.reset_requested() && note_watchdog_reset(); }
  [[gnu::noinline]] bool note_watchdog_reset() {
    reset_requested_ = true;
    reset_cause_ = chip_.reset_request().value_or(board::ResetCause::pin);
    if (!watchdog_noted_) checks_.watchdog_reset(reset_cause_, chip_.time().seconds());
    watchdog_noted_ = true;  // until the reset it asks for
    return true;
  }

  board::Supply supply_;
  SetupChecks checks_;
  bool reset_requested_ = false, watchdog_noted_ = false;
  board::ResetCause reset_cause_ = board::ResetCause::pin;  // of the next reset: a debugger's unless asked for
  board::Stm32f407 chip_;
  std::unique_ptr<SignalSource> source_;
  std::optional<Edge> next_edge_;
  board::Cycles edge_cycle_{};  // where the next edge lands, at the clock rate of the moment
  std::bitset<board::memory_map::kPeripherals.size / 0x400> pages_used_;
  std::bitset<board::kBlockCount> core_blocks_used_;
};

inline constexpr Stm32f407Board::PageGates Stm32f407Board::kPageGates = [] {
  PageGates pages{};
  for (const board::ClockEnable& e : board::kClockEnables) {
    const board::BlockInfo& b = board::block(e.block);
    if (!board::memory_map::kPeripherals.contains(b.base, b.size)) throw "a gated block outside the peripheral window";
    for (board::Address a = b.base; a < b.base + b.size; a += 0x400) pages[(a - kPagedBase) >> 10] = &e;
  }
  return pages;
}();

}  // namespace vboard
