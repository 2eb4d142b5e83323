#include "board/exti.h"

namespace board {

std::uint32_t Exti::read(std::uint32_t offset) {
  switch (offset) {
    case IMR: return imr_;
    case EMR: return emr_;
    case RTSR: return rtsr_;
    case FTSR: return ftsr_;
    case SWIER: return swier_;
    case PR: return pr_;
    default: unmodelled(offset);
  }
}

void Exti::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
  const std::uint32_t bits = value & lanes & kLines;
  switch (offset) {
    case IMR: imr_ = merge(imr_, value, lanes) & kLines; break;
    case EMR: emr_ = merge(emr_, value, lanes) & kLines; break;
    case RTSR: rtsr_ = merge(rtsr_, value, lanes) & kLines; break;
    case FTSR: ftsr_ = merge(ftsr_, value, lanes) & kLines; break;
    case SWIER: {
      // Setting a bit that was 0 while the line is unmasked makes it pending.
      const std::uint32_t rising = bits & ~swier_;
      swier_ = merge(swier_, value, lanes) & kLines;
      pr_ |= rising & imr_;
      break;
    }
    case PR:  // cleared by writing 1, which also clears the software request
      pr_ &= ~bits;
      swier_ &= ~bits;
      break;
    default: unmodelled(offset);
  }
}

bool Exti::edge(unsigned line, bool rising) {
  const std::uint32_t bit = 1u << line;
  if ((rising ? rtsr_ : ftsr_) & bit) {
    if (emr_ & bit) ++events_;
    if (imr_ & bit) {
      pr_ |= bit;
      return true;
    }
  }
  return false;
}

}  // namespace board
