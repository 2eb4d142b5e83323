#include "board/nvic.h"

#include <bit>

namespace board {

namespace {
constexpr std::uint32_t kIpEnd = 0x3F0;  // 240 priority bytes; those of absent lines read as zero
}  // namespace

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
  for (unsigned word = 0; word < kWords; ++word) {
    std::uint32_t ready = enabled_[word] & pending_[word] & ~active_[word];
    while (ready != 0) {
      const unsigned irq = 32 * word + static_cast<unsigned>(std::countr_zero(ready));
      ready &= ready - 1;
      if (best < 0 || priority_[irq] < priority_[static_cast<unsigned>(best)]) best = static_cast<int>(irq);
    }
  }
  return best;
}

std::uint32_t Nvic::read(std::uint32_t offset) {
  const unsigned word = (offset % 0x80) / 4;
  if (offset < IABR + 0x80 && word < kWords) {
    switch (offset / 0x80) {
      case 0:  // ISER
      case 1:  // ICER
        return enabled_[word];
      case 2:  // ISPR
      case 3:  // ICPR
        return pending_[word];
      case 4: return active_[word];  // IABR
    }
  }
  if (offset >= IP && offset < kIpEnd) {
    std::uint32_t value = 0;
    for (unsigned lane = 0; lane < 4; ++lane) value |= static_cast<std::uint32_t>(priority(offset - IP + lane)) << (8 * lane);
    return value;
  }
  if (offset == STIR) return 0;  // write-only
  unmodelled(offset);
}

void Nvic::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
  const unsigned word = (offset % 0x80) / 4;
  const std::uint32_t bits = value & lanes & (word < kWords ? implemented(word) : 0);
  if (offset < IABR + 0x80 && word < kWords) {
    switch (offset / 0x80) {
      case 0: enabled_[word] |= bits; return;
      case 1: enabled_[word] &= ~bits; return;
      case 2: pending_[word] |= bits; return;
      case 3:
        for (unsigned bit = 0; bit < 32; ++bit)
          if ((bits >> bit) & 1u) clear_pending(32 * word + bit);
        return;
      case 4: return;  // IABR is read-only
    }
  }
  if (offset >= IP && offset < kIpEnd) {
    for (unsigned lane = 0; lane < 4; ++lane) {
      const unsigned irq = offset - IP + lane;
      if (irq < kLines && ((lanes >> (8 * lane)) & 0xFFu))
        priority_[irq] = static_cast<std::uint8_t>((value >> (8 * lane)) & kPriorityMask);
    }
    return;
  }
  if (offset == STIR) {
    set_pending((value & lanes) & 0x1FFu);
    return;
  }
  unmodelled(offset);
}

}  // namespace board
