#include "board/stm32f407.h"

#include <algorithm>
#include <concepts>
#include <limits>

#include "board/stm32f407_blocks.h"

namespace board {

namespace {

// A model that counts a timer clock of its bus.
template <typename Model>
concept CountsTimerClocks = requires(Model& m, const Model& c, std::uint64_t clocks) {
  m.advance(clocks);
  { c.clocks_to_next_update() } -> std::same_as<std::uint64_t>;
};
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

template <std::size_t I>
constexpr bool counts_timer_clocks() {
  return CountsTimerClocks<ModelOf<BlockRow<I>>>;
}
// The timer clock bus a counting block runs on: APB1's or APB2's.
template <std::size_t I>
constexpr PeripheralBus timer_bus() {
  constexpr std::size_t w = bus_index_at(std::get<I>(kBlocks).info.base);
  static_assert(w < kBusWindows.size() &&
                    (kBusWindows[w].bus == PeripheralBus::apb1 || kBusWindows[w].bus == PeripheralBus::apb2),
                "a counting block sits on APB1 or APB2, whose timer clocks it counts");
  return kBusWindows[w].bus;
}

}  // namespace

std::uint64_t DerivedClock::advance(std::uint64_t core_cycles, std::uint64_t core_hz, std::uint64_t hz) {
  if (core_hz != core_hz_ || hz != hz_) {
    // New rates: the phase between the old clocks means nothing now.
    core_hz_ = core_hz;
    hz_ = hz;
    remainder_ = 0;
  }
  if (core_hz == 0) return 0;
  if (core_cycles <= 0xFFFFFFFFu && hz <= 0xFFFFFFFFu) {  // the usual step: no 128-bit arithmetic
    const std::uint64_t scaled = core_cycles * hz + remainder_;
    remainder_ = scaled % core_hz;
    return scaled / core_hz;
  }
  const unsigned __int128 scaled = static_cast<unsigned __int128>(core_cycles) * hz + remainder_;
  remainder_ = static_cast<std::uint64_t>(scaled % core_hz);
  return static_cast<std::uint64_t>(scaled / core_hz);
}

std::uint64_t DerivedClock::cycles_until(std::uint64_t clocks, std::uint64_t core_hz, std::uint64_t hz) const {
  if (clocks == kNever || core_hz == 0 || hz == 0) return kNever;
  // The fewest core cycles c with (c * hz + remainder) / core_hz >= clocks.
  const std::uint64_t remainder = (core_hz == core_hz_ && hz == hz_) ? remainder_ : 0;
  const unsigned __int128 needed = static_cast<unsigned __int128>(clocks) * core_hz - remainder;
  const unsigned __int128 c = (needed + hz - 1) / hz;
  return c < kNever ? static_cast<std::uint64_t>(c) : kNever;
}

Stm32f407::Stm32f407() {
  for_each_block([this]<std::size_t I>() {
    constexpr const BlockInfo& b = std::get<I>(kBlocks).info;
    auto& model = this->*BlockRow<I>::model;
    bus_.map(b.base, b.size, model);
    if constexpr (b.irqs.size() > 0) {
      auto lines = model.interrupt_lines();
      for (std::size_t line = 0; line < b.irqs.size(); ++line) lines[line].connect(nvic, b.irqs[line]);
    }
  });
  lcd.connect(gpiod.pins());
}

void Stm32f407::reset() {
  for (const ResetStage stage : {ResetStage::pins, ResetStage::peripherals, ResetStage::interrupt_controller}) {
    for_each_block([this, stage]<std::size_t I>() {
      if (std::get<I>(kBlocks).info.reset == stage) (this->*BlockRow<I>::model).reset();
    });
  }
  apb1_timers_.reset();
  apb2_timers_.reset();
}

void Stm32f407::advance(Cycles core_cycles) {
  const std::uint64_t core_hz = rcc.hclk().value;
  time_.advance(core_cycles, rcc.hclk());
  systick.advance(core_cycles.value);
  constexpr bool kApb1 = [] {
    bool any = false;
    for_each_block([&]<std::size_t I>() {
      if constexpr (counts_timer_clocks<I>()) any = any || timer_bus<I>() == PeripheralBus::apb1;
    });
    return any;
  }();
  constexpr bool kApb2 = [] {
    bool any = false;
    for_each_block([&]<std::size_t I>() {
      if constexpr (counts_timer_clocks<I>()) any = any || timer_bus<I>() == PeripheralBus::apb2;
    });
    return any;
  }();
  std::uint64_t apb1 = 0, apb2 = 0;
  if constexpr (kApb1) apb1 = apb1_timers_.advance(core_cycles.value, core_hz, rcc.apb1_timer_clock().value);
  if constexpr (kApb2) apb2 = apb2_timers_.advance(core_cycles.value, core_hz, rcc.apb2_timer_clock().value);
  for_each_block([&]<std::size_t I>() {
    if constexpr (counts_timer_clocks<I>()) (this->*BlockRow<I>::model).advance(timer_bus<I>() == PeripheralBus::apb1 ? apb1 : apb2);
  });
}

Cycles Stm32f407::cycles_to_next_event() const {
  std::uint64_t cycles = systick.cycles_to_next_wrap();
  const std::uint64_t core_hz = rcc.hclk().value;
  for_each_block([&]<std::size_t I>() {
    if constexpr (counts_timer_clocks<I>()) {
      const bool on_apb1 = timer_bus<I>() == PeripheralBus::apb1;
      const DerivedClock& clock = on_apb1 ? apb1_timers_ : apb2_timers_;
      const std::uint64_t hz = on_apb1 ? rcc.apb1_timer_clock().value : rcc.apb2_timer_clock().value;
      cycles = std::min(cycles, clock.cycles_until((this->*BlockRow<I>::model).clocks_to_next_update(), core_hz, hz));
    }
  });
  return Cycles{cycles};
}

}  // namespace board
