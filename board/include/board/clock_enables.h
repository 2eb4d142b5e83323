// Which RCC enable bit clocks which peripheral block, as the chip's table of
// blocks gives it, with the names of the register and the bit from the RCC's
// register table: while the bit is clear the block's registers ignore writes
// and read as 0. Blocks without one (RCC, the flash interface, EXTI, the
// core's own registers) are always clocked.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "board/rcc.h"
#include "board/stm32f407_blocks.h"

namespace board {

struct ClockEnable {
  std::string_view block;           // as the table of blocks names it
  std::uint32_t enable_register;    // offset in RCC
  unsigned bit;
  std::string_view register_name;   // as RCC's table names it: APB1ENR
  std::string_view field_name;      // TIM5EN
};

namespace detail {
constexpr std::size_t gated_blocks() {
  std::size_t n = 0;
  for (const BlockInfo& b : kBlockInfos) n += b.clock.gated() ? 1 : 0;
  return n;
}
constexpr std::string_view enable_field(const RegisterRow<Rcc>& row, unsigned bit) {
  for (const Field& f : row.fields)
    if (f.count == 1 && f.mask() == 1u << bit) return f.name;
  throw "a clock enable bit that RCC's table does not name";
}
}  // namespace detail

inline constexpr auto kClockEnables = [] {
  std::array<ClockEnable, detail::gated_blocks()> enables{};
  std::size_t n = 0;
  for (const BlockInfo& b : kBlockInfos) {
    if (!b.clock.gated()) continue;
    if (!Rcc::kRegisters.has(b.clock.enable_register)) throw "a clock enable register that RCC's table lacks";
    const RegisterRow<Rcc>& row = Rcc::kRegisters.rows()[Rcc::kRegisters.entry(b.clock.enable_register).row];
    enables[n++] = {b.name, b.clock.enable_register, b.clock.bit, row.name, detail::enable_field(row, b.clock.bit)};
  }
  return enables;
}();

// The enable of the block of that name, or nullptr for one always clocked.
inline const ClockEnable* clock_enable(std::string_view block) {
  for (const ClockEnable& e : kClockEnables)
    if (e.block == block) return &e;
  return nullptr;
}
// The same in a constant expression, for a block that has one.
constexpr ClockEnable gated_by(std::string_view block) {
  for (const ClockEnable& e : kClockEnables)
    if (e.block == block) return e;
  throw "the block has no clock enable";
}

}  // namespace board
