// Not a test: what a word access through the bus costs when a register table
// serves it from its rows (EXTI) and when the same kind of table is served
// unrolled into a switch at compile time (a GPIO port, as the sample tick's
// GPIOE, TIM5 and DAC are), for registers that only store.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "board/stm32f407.h"

namespace {

constexpr std::uint32_t kExtiImr = 0x40013C00u;  // table row: read/write, no hook
constexpr std::uint32_t kGpioeOtyper = 0x40021004u, kGpioeOdr = 0x40021014u;  // unrolled; no receiver on port E

void BM_Write(benchmark::State& state, std::uint32_t address) {
  board::Stm32f407 chip;
  std::uint32_t value = 0;
  for (auto _ : state) chip.bus().write(address, value++, 4);
  benchmark::DoNotOptimize(chip.bus().read(address, 4));
}

void BM_Read(benchmark::State& state, std::uint32_t address) {
  board::Stm32f407 chip;
  chip.bus().write(address, 0x5555u, 4);
  for (auto _ : state) benchmark::DoNotOptimize(chip.bus().read(address, 4));
}

BENCHMARK_CAPTURE(BM_Write, table_exti_imr, kExtiImr);
BENCHMARK_CAPTURE(BM_Write, unrolled_gpio_otyper, kGpioeOtyper);
BENCHMARK_CAPTURE(BM_Read, table_exti_imr, kExtiImr);
BENCHMARK_CAPTURE(BM_Read, unrolled_gpio_odr, kGpioeOdr);

}  // namespace

BENCHMARK_MAIN();
