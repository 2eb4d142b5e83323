// The board the firmware runs on, as the machine sees it: the STM32F407
// models with the display controller on port D (clocked by board time) and
// a signal source driving PE15, whose edges are events on board time. Every
// access passes the checks of set-ups the chip would reject or run
// differently (SetupChecks): a block whose clock is off ignores writes and
// reads 0, as on the chip.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "board/stm32f407.h"
#include "vboard/board.h"
#include "vboard/setup_checks.h"
#include "vboard/signal_source.h"

namespace vboard {

class Stm32f407Board final : public Board {
 public:
  static constexpr unsigned kTim5Exception = 16 + board::Stm32f407::kTim5Irq;
  static constexpr unsigned kReferencePin = 15;  // PE15

  // vdd: the board's supply, volts (for the flash's wait states and the DAC's range).
  explicit Stm32f407Board(double vdd = 3.3);

  board::Stm32f407& chip() { return chip_; }
  const board::Stm32f407& chip() const { return chip_; }

  // PE15 follows a source on board time from now on, or holds a level.
  void set_reference(std::unique_ptr<SignalSource> source);
  void hold_reference(bool level);

  std::span<const board::memory_map::Region> memory_map() const override { return board::memory_map::kRegions; }
  std::uint32_t read(board::Address address, unsigned size) override {
    if (const board::ClockEnable* e = gate(address); e != nullptr && !clocked(*e)) {
      checks_.clock_off(*e, address, false, chip_.time().seconds());
      return 0;
    }
    return chip_.bus().read(address, size);
  }
  bool write(board::Address address, std::uint32_t value, unsigned size) override;
  bool take_reset_request() override { return std::exchange(reset_requested_, false); }
  const board::BoardTime& time() const override { return chip_.time(); }
  void advance(board::Cycles cycles) override;
  board::Cycles cycles_to_next_event() const override;
  board::Hertz core_clock() const override { return chip_.rcc.hclk(); }
  std::uint32_t flash_acr() const override { return chip_.flash.value(0); }
  std::optional<board::Hertz> apb_clock(board::Address address) const override;
  CoreSystem core_system() override { return {chip_.nvic, chip_.scb, chip_.systick}; }
  void reset() override;

  SetupChecks& checks() { return checks_; }
  const SetupChecks& checks() const { return checks_; }

 private:
  void schedule_edge();
  // The clock enable of the block at an address, if it has one.
  const board::ClockEnable* gate(board::Address address) const {
    const board::Address page = (address - kGatedBase) >> 10;
    return page < gates_.size() && gates_[page] != kUngated ? &board::kClockEnables[gates_[page]] : nullptr;
  }
  bool clocked(const board::ClockEnable& e) const;
  void dac_written(board::Address address);

  static constexpr board::Address kGatedBase = 0x40000000u;
  static constexpr std::uint8_t kUngated = 0xFF;
  std::array<std::uint8_t, 0x80000 / 0x400> gates_{};  // per 1 KiB page of the peripherals: index in kClockEnables, or kUngated
  SetupChecks checks_;
  bool reset_requested_ = false;
  board::Stm32f407 chip_;
  std::unique_ptr<SignalSource> source_;
  std::optional<Edge> next_edge_;
  board::Cycles edge_cycle_{};  // where the next edge lands, at the clock rate of the moment
};

}  // namespace vboard
