// The STM32F407's peripheral blocks as the board models them: one row each,
// from which the bus map, the host's direct register path, the system reset,
// the interrupt wiring, the timers' clocks and the clock-enable checks all
// come. A new peripheral is a row here and its model (a member of
// Stm32f407); the checks below refuse a table whose blocks overlap, leave
// the peripheral window, share an interrupt line or an enable bit, or whose
// rows and models disagree on interrupt lines.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>

#include "board/block_table.h"
#include "board/stm32f407.h"

namespace board {

inline constexpr std::array<BusWindow, 4> kBusWindows{{
    {PeripheralBus::apb1, 0x40000000u, 0x8000u, Rcc::APB1ENR},
    {PeripheralBus::apb2, 0x40010000u, 0x8000u, Rcc::APB2ENR},
    {PeripheralBus::ahb1, 0x40020000u, 0x60000u, Rcc::AHB1ENR},
    {PeripheralBus::core, memory_map::kSystemControl.base, memory_map::kSystemControl.size, ClockGate::kNone},
}};

// The blocks the board models. The bus maps them in this order, and the
// bus fuzzer's seeds name them by their place in it.
inline constexpr std::tuple kBlocks{
    Block<&Stm32f407::tim5>{
        {.name = "TIM5", .base = 0x40000C00u, .size = 0x400, .irqs = {50}, .clock = {Rcc::APB1ENR, 3}}},
    Block<&Stm32f407::pwr>{{.name = "PWR", .base = 0x40007000u, .size = 0x400, .clock = {Rcc::APB1ENR, 28}}},
    Block<&Stm32f407::dac>{{.name = "DAC", .base = 0x40007400u, .size = 0x400, .clock = {Rcc::APB1ENR, 29}}},
    Block<&Stm32f407::syscfg>{{.name = "SYSCFG", .base = 0x40013800u, .size = 0x400, .clock = {Rcc::APB2ENR, 14}}},
    Block<&Stm32f407::exti>{{.name = "EXTI", .base = 0x40013C00u, .size = 0x400}},
    Block<&Stm32f407::gpioa>{
        {.name = "GPIOA", .base = 0x40020000u, .size = 0x400, .clock = {Rcc::AHB1ENR, 0}, .reset = ResetStage::pins}},
    Block<&Stm32f407::gpiob>{
        {.name = "GPIOB", .base = 0x40020400u, .size = 0x400, .clock = {Rcc::AHB1ENR, 1}, .reset = ResetStage::pins}},
    Block<&Stm32f407::gpioc>{
        {.name = "GPIOC", .base = 0x40020800u, .size = 0x400, .clock = {Rcc::AHB1ENR, 2}, .reset = ResetStage::pins}},
    Block<&Stm32f407::gpiod>{
        {.name = "GPIOD", .base = 0x40020C00u, .size = 0x400, .clock = {Rcc::AHB1ENR, 3}, .reset = ResetStage::pins}},
    Block<&Stm32f407::gpioe>{
        {.name = "GPIOE", .base = 0x40021000u, .size = 0x400, .clock = {Rcc::AHB1ENR, 4}, .reset = ResetStage::pins}},
    Block<&Stm32f407::gpioh>{
        {.name = "GPIOH", .base = 0x40021C00u, .size = 0x400, .clock = {Rcc::AHB1ENR, 7}, .reset = ResetStage::pins}},
    Block<&Stm32f407::rcc>{{.name = "RCC", .base = 0x40023800u, .size = 0x400}},
    Block<&Stm32f407::flash>{{.name = "FLASH", .base = 0x40023C00u, .size = 0x400}},
    Block<&Stm32f407::scs>{{.name = "SCS",
                            .base = memory_map::kSystemControl.base,
                            .size = memory_map::kSystemControl.size,
                            .reset = ResetStage::interrupt_controller}},
};
inline constexpr std::size_t kBlockCount = std::tuple_size_v<decltype(kBlocks)>;

// The rows as plain data, for the checks and the tools.
inline constexpr std::array<BlockInfo, kBlockCount> kBlockInfos =
    std::apply([](const auto&... b) { return std::array<BlockInfo, kBlockCount>{b.info...}; }, kBlocks);

static_assert(CheckedBlocks<kBlockInfos, kBusWindows, Nvic::kLines>::ok);

// Calls f.template operator()<I>() for every row index, in table order.
template <typename F>
[[gnu::always_inline]] constexpr void for_each_block(F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) { (f.template operator()<I>(), ...); }(
      std::make_index_sequence<kBlockCount>{});
}
template <std::size_t I>
using BlockRow = std::remove_cvref_t<std::tuple_element_t<I, decltype(kBlocks)>>;

// A model raises exactly the lines its row wires.
static_assert(
    []<std::size_t... I>(std::index_sequence<I...>) {
      return ((std::get<I>(kBlocks).info.irqs.size() == interrupt_lines_of<ModelOf<BlockRow<I>>>()) && ...);
    }(std::make_index_sequence<kBlockCount>{}),
    "a block's row and its model disagree on its interrupt lines");

// The row of a name; in a constant expression an unknown name fails the build.
constexpr const BlockInfo& block(std::string_view name) {
  for (const BlockInfo& b : kBlockInfos)
    if (b.name == name) return b;
  throw "no such peripheral block";
}
// The NVIC input of a block's interrupt line.
constexpr unsigned irq_line(std::string_view name, std::size_t line = 0) { return block(name).irqs[line]; }

// The row index of the block holding an address, or kBlockCount.
constexpr std::size_t block_index_at(Address a) {
  for (std::size_t i = 0; i < kBlockCount; ++i)
    if (kBlockInfos[i].contains(a)) return i;
  return kBlockCount;
}

// The index in kBusWindows of the bus an address is on, or kBusWindows.size()
// outside the peripheral window and the core's space.
constexpr std::size_t bus_index_at(Address a) {
  for (std::size_t i = 0; i < kBusWindows.size(); ++i)
    if (a - kBusWindows[i].base < kBusWindows[i].size) return i;
  return kBusWindows.size();
}
inline const BusWindow* bus_at(Address a) {
  const std::size_t i = bus_index_at(a);
  return i < kBusWindows.size() ? &kBusWindows[i] : nullptr;
}

// serve(model, offset) for the model whose block holds the address, with
// the model's own type, or elsewhere() when none does. Always inlined: with
// a constant address the search folds away to the one call.
template <std::size_t I = 0, typename Serve, typename Elsewhere>
[[gnu::always_inline]] inline auto serve_block(Stm32f407& chip, Address address, Serve& serve, Elsewhere& elsewhere) {
  if constexpr (I == kBlockCount) {
    return elsewhere();
  } else {
    constexpr const BlockInfo& b = std::get<I>(kBlocks).info;
    if (address - b.base < b.size) return serve(chip.*BlockRow<I>::model, address - b.base);
    return serve_block<I + 1>(chip, address, serve, elsewhere);
  }
}

// The core's register blocks inside the system control space, which routes
// to them; named for the tools (a listing, the device header's check).
inline constexpr std::tuple kCoreBlocks{
    Block<&Stm32f407::systick>{{.name = "SysTick", .base = 0xE000E010u, .size = SysTick::kSpan}},
    Block<&Stm32f407::nvic>{{.name = "NVIC", .base = 0xE000E100u, .size = Nvic::kSpan}},
    Block<&Stm32f407::scb>{{.name = "SCB", .base = 0xE000ED00u, .size = Scb::kSpan}},
};
static_assert(std::get<0>(kCoreBlocks).info.base == block("SCS").base + SystemControlSpace::SYSTICK &&
                  std::get<1>(kCoreBlocks).info.base == block("SCS").base + SystemControlSpace::NVIC &&
                  std::get<2>(kCoreBlocks).info.base == block("SCS").base + SystemControlSpace::SCB,
              "the core's blocks are where the system control space routes");

// The device address of a register, by block and register name (RCC, CR);
// in a constant expression an unknown name fails the build.
constexpr Address register_address(std::string_view block_name, std::string_view register_name) {
  Address found = 0;
  bool known = false;
  const auto look = [&](const auto& row) {
    if (!known && row.info.name == block_name) {
      found = row.info.base + ModelOf<std::remove_cvref_t<decltype(row)>>::kRegisters.offset(register_name);
      known = true;
    }
  };
  std::apply([&](const auto&... rows) { (look(rows), ...); }, kBlocks);
  std::apply([&](const auto&... rows) { (look(rows), ...); }, kCoreBlocks);
  if (!known) throw "no such peripheral block";
  return found;
}

}  // namespace board
