// The board the firmware runs on, as the machine sees it: the STM32F407
// models with the display controller on port D (clocked by board time) and
// a signal source driving PE15, whose edges are events on board time.
#pragma once

#include <memory>
#include <optional>

#include "board/stm32f407.h"
#include "vboard/board.h"
#include "vboard/signal_source.h"

namespace vboard {

class Stm32f407Board final : public Board {
 public:
  static constexpr unsigned kTim5Exception = 16 + board::Stm32f407::kTim5Irq;
  static constexpr unsigned kReferencePin = 15;  // PE15

  Stm32f407Board();

  board::Stm32f407& chip() { return chip_; }
  const board::Stm32f407& chip() const { return chip_; }

  // PE15 follows a source on board time from now on, or holds a level.
  void set_reference(std::unique_ptr<SignalSource> source);
  void hold_reference(bool level);

  std::span<const board::memory_map::Region> memory_map() const override { return board::memory_map::kRegions; }
  std::uint32_t read(board::Address address, unsigned size) override { return chip_.bus().read(address, size); }
  bool write(board::Address address, std::uint32_t value, unsigned size) override;
  const board::BoardTime& time() const override { return chip_.time(); }
  void advance(board::Cycles cycles) override;
  board::Cycles cycles_to_next_event() const override;
  board::Hertz core_clock() const override { return chip_.rcc.hclk(); }
  CoreSystem core_system() override { return {chip_.nvic, chip_.scb, chip_.systick}; }
  void reset() override;

 private:
  void schedule_edge();

  board::Stm32f407 chip_;
  std::unique_ptr<SignalSource> source_;
  std::optional<Edge> next_edge_;
  board::Cycles edge_cycle_{};  // where the next edge lands, at the clock rate of the moment
};

}  // namespace vboard
