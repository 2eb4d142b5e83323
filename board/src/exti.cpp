#include "board/exti.h"

namespace board {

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
