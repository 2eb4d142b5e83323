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
    {PeripheralBus::core, memory_map::kPrivatePeripherals.base, memory_map::kPrivatePeripherals.size, ClockGate::kNone},
}};

// The NVIC inputs the chip ORs from two blocks: TIM1's break, update and
// trigger lines with TIM9's, TIM10's and TIM11's, TIM8's with TIM12's,
// TIM13's and TIM14's.
inline constexpr std::array<unsigned, 6> kSharedInterruptInputs{24, 25, 26, 43, 44, 45};

// The blocks the board models, in address order. The bus maps them in this
// order, and the bus fuzzer's seeds name them by their place in it.
inline constexpr std::tuple kBlocks{
    Block<&Stm32f407::tim2>{
        {.name = "TIM2", .base = 0x40000000u, .size = 0x400, .irqs = {28}, .clock = {Rcc::APB1ENR, 0}}},
    Block<&Stm32f407::tim3>{
        {.name = "TIM3", .base = 0x40000400u, .size = 0x400, .irqs = {29}, .clock = {Rcc::APB1ENR, 1}}},
    Block<&Stm32f407::tim4>{
        {.name = "TIM4", .base = 0x40000800u, .size = 0x400, .irqs = {30}, .clock = {Rcc::APB1ENR, 2}}},
    Block<&Stm32f407::tim5>{
        {.name = "TIM5", .base = 0x40000C00u, .size = 0x400, .irqs = {50}, .clock = {Rcc::APB1ENR, 3}}},
    Block<&Stm32f407::tim6>{
        {.name = "TIM6", .base = 0x40001000u, .size = 0x400, .irqs = {54}, .clock = {Rcc::APB1ENR, 4}}},
    Block<&Stm32f407::tim7>{
        {.name = "TIM7", .base = 0x40001400u, .size = 0x400, .irqs = {55}, .clock = {Rcc::APB1ENR, 5}}},
    Block<&Stm32f407::tim12>{
        {.name = "TIM12", .base = 0x40001800u, .size = 0x400, .irqs = {43}, .clock = {Rcc::APB1ENR, 6}}},
    Block<&Stm32f407::tim13>{
        {.name = "TIM13", .base = 0x40001C00u, .size = 0x400, .irqs = {44}, .clock = {Rcc::APB1ENR, 7}}},
    Block<&Stm32f407::tim14>{
        {.name = "TIM14", .base = 0x40002000u, .size = 0x400, .irqs = {45}, .clock = {Rcc::APB1ENR, 8}}},
    Block<&Stm32f407::wwdg>{
        {.name = "WWDG", .base = 0x40002C00u, .size = 0x400, .irqs = {0}, .clock = {Rcc::APB1ENR, 11}}},
    Block<&Stm32f407::iwdg>{{.name = "IWDG", .base = 0x40003000u, .size = 0x400}},
    Block<&Stm32f407::usart2>{
        {.name = "USART2", .base = 0x40004400u, .size = 0x400, .irqs = {38}, .clock = {Rcc::APB1ENR, 17}}},
    Block<&Stm32f407::usart3>{
        {.name = "USART3", .base = 0x40004800u, .size = 0x400, .irqs = {39}, .clock = {Rcc::APB1ENR, 18}}},
    Block<&Stm32f407::uart4>{
        {.name = "UART4", .base = 0x40004C00u, .size = 0x400, .irqs = {52}, .clock = {Rcc::APB1ENR, 19}}},
    Block<&Stm32f407::uart5>{
        {.name = "UART5", .base = 0x40005000u, .size = 0x400, .irqs = {53}, .clock = {Rcc::APB1ENR, 20}}},
    Block<&Stm32f407::pwr>{{.name = "PWR", .base = 0x40007000u, .size = 0x400, .clock = {Rcc::APB1ENR, 28}}},
    Block<&Stm32f407::dac>{{.name = "DAC", .base = 0x40007400u, .size = 0x400, .clock = {Rcc::APB1ENR, 29}}},
    Block<&Stm32f407::tim1>{
        {.name = "TIM1", .base = 0x40010000u, .size = 0x400, .irqs = {24, 25, 26, 27}, .clock = {Rcc::APB2ENR, 0}}},
    Block<&Stm32f407::tim8>{
        {.name = "TIM8", .base = 0x40010400u, .size = 0x400, .irqs = {43, 44, 45, 46}, .clock = {Rcc::APB2ENR, 1}}},
    Block<&Stm32f407::usart1>{
        {.name = "USART1", .base = 0x40011000u, .size = 0x400, .irqs = {37}, .clock = {Rcc::APB2ENR, 4}}},
    Block<&Stm32f407::usart6>{
        {.name = "USART6", .base = 0x40011400u, .size = 0x400, .irqs = {71}, .clock = {Rcc::APB2ENR, 5}}},
    Block<&Stm32f407::syscfg>{{.name = "SYSCFG", .base = 0x40013800u, .size = 0x400, .clock = {Rcc::APB2ENR, 14}}},
    Block<&Stm32f407::exti>{{.name = "EXTI", .base = 0x40013C00u, .size = 0x400}},
    Block<&Stm32f407::tim9>{
        {.name = "TIM9", .base = 0x40014000u, .size = 0x400, .irqs = {24}, .clock = {Rcc::APB2ENR, 16}}},
    Block<&Stm32f407::tim10>{
        {.name = "TIM10", .base = 0x40014400u, .size = 0x400, .irqs = {25}, .clock = {Rcc::APB2ENR, 17}}},
    Block<&Stm32f407::tim11>{
        {.name = "TIM11", .base = 0x40014800u, .size = 0x400, .irqs = {26}, .clock = {Rcc::APB2ENR, 18}}},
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
    Block<&Stm32f407::crc>{{.name = "CRC", .base = 0x40023000u, .size = 0x400, .clock = {Rcc::AHB1ENR, 12}}},
    Block<&Stm32f407::rcc>{{.name = "RCC", .base = 0x40023800u, .size = 0x400}},
    Block<&Stm32f407::flash>{{.name = "FLASH", .base = 0x40023C00u, .size = 0x400}},
    Block<&Stm32f407::dma1>{{.name = "DMA1", .base = 0x40026000u, .size = 0x400, .clock = {Rcc::AHB1ENR, 21}}},
    Block<&Stm32f407::dma2>{{.name = "DMA2", .base = 0x40026400u, .size = 0x400, .clock = {Rcc::AHB1ENR, 22}}},
    Block<&Stm32f407::itm>{{.name = "ITM",
                            .base = 0xE0000000u,
                            .size = 0x1000,
                            .reset = ResetStage::power_on_only}},
    Block<&Stm32f407::dwt>{{.name = "DWT",
                            .base = 0xE0001000u,
                            .size = 0x1000,
                            .reset = ResetStage::power_on_only}},
    Block<&Stm32f407::fpb>{{.name = "FPB",
                            .base = 0xE0002000u,
                            .size = 0x1000,
                            .reset = ResetStage::power_on_only}},
    Block<&Stm32f407::scs>{{.name = "SCS",
                            .base = memory_map::kSystemControl.base,
                            .size = memory_map::kSystemControl.size,
                            .reset = ResetStage::interrupt_controller}},
    Block<&Stm32f407::tpiu>{{.name = "TPIU",
                             .base = 0xE0040000u,
                             .size = 0x1000,
                             .reset = ResetStage::power_on_only}},
    Block<&Stm32f407::dbgmcu>{{.name = "DBGMCU",
                               .base = 0xE0042000u,
                               .size = 0x1000,
                               .reset = ResetStage::power_on_only}},
};
inline constexpr std::size_t kBlockCount = std::tuple_size_v<decltype(kBlocks)>;

// The rows as plain data, for the checks and the tools.
inline constexpr std::array<BlockInfo, kBlockCount> kBlockInfos =
    std::apply([](const auto&... b) { return std::array<BlockInfo, kBlockCount>{b.info...}; }, kBlocks);

static_assert(CheckedBlocks<kBlockInfos, kBusWindows, Nvic::kLines, kSharedInterruptInputs>::ok);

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
    Block<&Stm32f407::core_debug>{{.name = "CoreDebug", .base = 0xE000EDF0u, .size = CoreDebug::kSpan}},
};
static_assert(std::get<0>(kCoreBlocks).info.base == block("SCS").base + SystemControlSpace::SYSTICK &&
                  std::get<1>(kCoreBlocks).info.base == block("SCS").base + SystemControlSpace::NVIC &&
                  std::get<2>(kCoreBlocks).info.base == block("SCS").base + SystemControlSpace::SCB &&
                  std::get<3>(kCoreBlocks).info.base == block("SCS").base + SystemControlSpace::DEBUG,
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
