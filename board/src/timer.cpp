#include "board/timer.h"

namespace board {

std::uint32_t Timer::read(std::uint32_t offset) {
  switch (offset) {
    case CR1: return cr1_;
    case CR2: return cr2_;
    case SMCR: return smcr_;
    case DIER: return dier_;
    case SR: return sr_;
    case EGR: return 0;
    case CCMR1: return ccmr_[0];
    case CCMR2: return ccmr_[1];
    case CCER: return ccer_;
    case CNT: return cnt_;
    case PSC: return psc_;
    case ARR: return arr_;
    case CCR1: case CCR2: case CCR3: case CCR4: return ccr_[(offset - CCR1) / 4];
    case DCR: return dcr_;
    case OR: return or_;
    default: unmodelled(offset);
  }
}

void Timer::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
  switch (offset) {
    case CR1: cr1_ = merge(cr1_, value, lanes) & 0x3FFu; break;
    case CR2: cr2_ = merge(cr2_, value, lanes) & 0xF8u; break;
    case SMCR: smcr_ = merge(smcr_, value, lanes) & 0xFFF7u; break;
    case DIER: dier_ = merge(dier_, value, lanes) & 0x5F5Fu; break;
    // Status flags are cleared by writing 0 and unchanged by writing 1.
    case SR: sr_ &= (value | ~lanes); break;
    case EGR:
      if (value & lanes & 1u) {  // UG: restart the counter and prescaler, raise the update flag
        cnt_ = 0;
        if ((cr1_ & 0x2u) == 0) sr_ |= kUif;
      }
      break;
    case CCMR1: ccmr_[0] = merge(ccmr_[0], value, lanes); break;
    case CCMR2: ccmr_[1] = merge(ccmr_[1], value, lanes); break;
    case CCER: ccer_ = merge(ccer_, value, lanes); break;
    case CNT: cnt_ = merge(cnt_, value, lanes); break;
    case PSC: psc_ = merge(psc_, value, lanes) & 0xFFFFu; break;
    case ARR: arr_ = merge(arr_, value, lanes); break;
    case CCR1: case CCR2: case CCR3: case CCR4: {
      std::uint32_t& ccr = ccr_[(offset - CCR1) / 4];
      ccr = merge(ccr, value, lanes);
      break;
    }
    case DCR: dcr_ = merge(dcr_, value, lanes); break;
    case OR: or_ = merge(or_, value, lanes); break;
    default: unmodelled(offset);
  }
}

}  // namespace board
