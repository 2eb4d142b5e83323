// The chip's bus and its peripheral models fed random register accesses and
// passing time.
//
// Input: steps of nine bytes.
//   0      kind, modulo 10: 0-4 a write, 5-7 a read, 8 lets the value's low
//          20 bits of core cycles pass, 9 runs to the next event the board
//          announces
//   1      bits 0-6: a modelled block (modulo their number); bit 7: the
//          address is the value instead, any address at all
//   2-3    offset in the block, modulo its size plus 16 (little-endian)
//   4      size: 1 to 4 bytes (modulo 4, plus 1)
//   5-8    value (little-endian); with bit 7 of byte 1 the address, the
//          offset then the value written
// Every access either works or throws BusError (nothing answers there, or a
// register no model has) with a one-line message; an access or passing time
// may throw ModelLimit (a mode a model does not have, a DMA stream enabled),
// which ends the input as it ends a run. Throughout: the core clock is never 0 Hz nor above what the
// clock controller's valid dividers give, board time never goes back, and
// the next event comes exactly when cycles_to_next_event() says: not one
// cycle before. An input walks at most kWalk core cycles in all: a timer's
// output that changes every few cycles is a step of the board at each change,
// and billions of them are no fault, only time. The seeds are written by
// make_bus_seeds.py.
#include <board/memory_map.h>
#include <board/stm32f407.h>
#include <board/stm32f407_blocks.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

namespace {

namespace mm = board::memory_map;

// HSI 16 MHz / PLLM 2 x PLLN 432 / PLLP 2: the fastest valid PLL.
constexpr std::uint64_t kFastestHclk = 16'000'000ull / 2 * 432 / 2;

constexpr std::size_t kStep = 9;
constexpr std::uint64_t kWalk = std::uint64_t{1} << 22;

std::uint32_t little(const std::uint8_t* p, unsigned bytes) {
  std::uint32_t v = 0;
  for (unsigned i = bytes; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

// The events of every clocked block and SysTick.
std::uint64_t observe(const board::Stm32f407& chip) { return chip.events(); }

void check_clocks(const board::Stm32f407& chip) {
  const std::uint64_t hclk = chip.rcc.hclk().value;
  fuzz::check(hclk != 0, "the core clock is 0 Hz");
  fuzz::check(hclk <= kFastestHclk, "the core clock is faster than any valid PLL");
  fuzz::check(chip.rcc.apb1_timer_clock().value <= hclk && chip.rcc.apb1_timer_clock().value != 0,
              "the timer clock is 0 Hz or faster than the core");
}

// Lets n cycles pass; false when a model reached its limit.
bool pass(board::Stm32f407& chip, std::uint64_t n) {
  const auto before = chip.time().nanoseconds();
  const long double seconds = chip.time().seconds();
  if (!fuzz::returns_or_throws<board::ModelLimit>([&] { chip.advance(board::Cycles{n}); })) return false;
  fuzz::check(chip.time().nanoseconds().value >= before.value && chip.time().seconds() >= seconds,
              "board time went back");
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  board::Stm32f407 chip;
  std::uint64_t walk = kWalk;  // the core cycles this input may still let pass
  for (const std::uint8_t* step = data; step + kStep <= data + size; step += kStep) {
    const unsigned kind = step[0] % 10;
    const std::uint32_t value = little(step + 5, 4);
    if (kind <= 7) {
      const board::BlockInfo& block = board::kBlockInfos[(step[1] & 0x7Fu) % board::kBlockInfos.size()];
      const std::uint32_t offset = little(step + 2, 2);
      const bool anywhere = (step[1] & 0x80u) != 0;
      const board::Address at = anywhere ? value : block.base + offset % (block.size + 16);
      const std::uint32_t written = anywhere ? offset : value;
      const unsigned bytes = step[4] % 4 + 1;
      bool limit = false;
      fuzz::returns_or_throws<board::BusError>([&] {
        limit = !fuzz::returns_or_throws<board::ModelLimit>([&] {
          if (kind <= 4) {
            chip.bus().write(at, written, bytes);
          } else {
            chip.bus().read(at, bytes);
          }
        });
      });
      if (limit) return 0;
    } else if (kind == 8) {
      const std::uint64_t n = std::min<std::uint64_t>(value & 0xFFFFFu, walk);
      walk -= n;
      if (!pass(chip, n)) return 0;
    } else {
      const std::uint64_t n = chip.cycles_to_next_event().value;
      if (n == 0 || n > walk) continue;  // none coming, or too far to walk to
      walk -= n;
      const std::uint64_t before = observe(chip);
      if (!pass(chip, n - 1)) return 0;
      fuzz::check(observe(chip) == before, "an event came before the cycle announced");
      if (!pass(chip, 1)) return 0;
      fuzz::check(observe(chip) != before, "no event at the cycle announced");
    }
    check_clocks(chip);
  }
  return 0;
}
