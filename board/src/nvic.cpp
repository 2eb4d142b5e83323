#include "board/nvic.h"

#include <bit>

namespace board {

void Nvic::set(Bits& bits, unsigned irq, bool on) {
  if (irq >= kLines) return;
  const std::uint32_t bit = 1u << (irq % 32);
  bits[irq / 32] = on ? (bits[irq / 32] | bit) : (bits[irq / 32] & ~bit);
}

std::uint32_t Nvic::implemented(unsigned word) {
  const unsigned first = 32 * word;
  if (first >= kLines) return 0;
  const unsigned count = kLines - first;
  return count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1u;
}

void Nvic::repend(unsigned irq) {
  if (test(requests_, irq) && !test(active_, irq)) set(pending_, irq, true);
}

void Nvic::set_pending(unsigned irq) { set(pending_, irq, true); }

void Nvic::clear_pending(unsigned irq) {
  set(pending_, irq, false);
  repend(irq);
}

void Nvic::set_active(unsigned irq, bool on) {
  set(active_, irq, on);
  if (on) {
    set(pending_, irq, false);
  } else {
    repend(irq);
  }
}

void Nvic::set_request(unsigned irq, bool asserted) {
  const bool rising = asserted && !test(requests_, irq);
  set(requests_, irq, asserted);
  if (rising) set(pending_, irq, true);
}

int Nvic::highest_pending() const {
  int best = -1;
  // The words past the last line's never hold a bit.
  for (unsigned word = 0; word < kLineWords; ++word) {
    std::uint32_t ready = enabled_[word] & pending_[word] & ~active_[word];
    while (ready != 0) {
      const unsigned irq = 32 * word + static_cast<unsigned>(std::countr_zero(ready));
      ready &= ready - 1;
      if (best < 0 || priority(irq) < priority(static_cast<unsigned>(best))) best = static_cast<int>(irq);
    }
  }
  return best;
}

std::uint32_t Nvic::line_word(std::uint32_t offset) const {
  const unsigned word = (offset % 0x80) / 4;
  switch (offset / 0x80) {
    case 0:  // ISER
    case 1:  // ICER
      return enabled_[word];
    case 2:  // ISPR
    case 3:  // ICPR
      return pending_[word];
    default: return active_[word];  // IABR
  }
}

void Nvic::write_line_word(std::uint32_t offset, std::uint32_t bits) {
  const unsigned word = (offset % 0x80) / 4;
  bits &= implemented(word);
  switch (offset / 0x80) {
    case 0: enabled_[word] |= bits; return;
    case 1: enabled_[word] &= ~bits; return;
    case 2: pending_[word] |= bits; return;
    case 3:
      for (unsigned bit = 0; bit < 32; ++bit)
        if ((bits >> bit) & 1u) clear_pending(32 * word + bit);
      return;
    default: return;  // offset is below 0x200: the four words above are all there is
  }
}

Nvic::Nvic() { kRegisters.reset(regs_); }

void Nvic::reset() {
  enabled_ = pending_ = active_ = Bits{};
  kRegisters.reset(regs_);
}

std::uint32_t Nvic::read(std::uint32_t offset) { return kRegisters.read(*this, regs_, offset); }

void Nvic::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
  kRegisters.write(*this, regs_, offset, value, lanes);
}

}  // namespace board
