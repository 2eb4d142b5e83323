#include "board/exti.h"

namespace board {

constexpr RegisterTable<Exti, 0x18> Exti::kRegisters{{
    {.offset = IMR, .writable = kLines},
    {.offset = EMR, .writable = kLines},
    {.offset = RTSR, .writable = kLines},
    {.offset = FTSR, .writable = kLines},
    // Setting a bit that was 0 while the line is unmasked makes it pending.
    {.offset = SWIER,
     .writable = kLines,
     .written = [](Exti& e, Written w) { e.regs_[PR] |= w.data & kLines & ~w.before & e.regs_[IMR]; }},
    // Writing 1 clears the pending bit and the software request with it.
    {.offset = PR,
     .writable = kLines,
     .access = Access::write_one_to_clear,
     .written = [](Exti& e, Written w) { e.regs_[SWIER] &= ~(w.data & kLines); }},
}};

Exti::Exti() { kRegisters.reset(regs_); }
void Exti::reset() { kRegisters.reset(regs_); }

std::uint32_t Exti::read(std::uint32_t offset) { return kRegisters.read(*this, regs_, offset); }

void Exti::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
  kRegisters.write(*this, regs_, offset, value, lanes);
}

bool Exti::edge(unsigned line, bool rising) {
  const std::uint32_t bit = 1u << line;
  if (regs_[rising ? RTSR : FTSR] & bit) {
    if (regs_[EMR] & bit) ++events_;
    if (regs_[IMR] & bit) {
      regs_[PR] |= bit;
      return true;
    }
  }
  return false;
}

}  // namespace board
