#include "board/dac.h"

namespace board {

void Dac::reset() {
  cr_ = sr_ = 0;
  dhr_[0] = dhr_[1] = 0;
  convert(1);
  convert(2);
}

namespace {
constexpr std::uint32_t kCrWritable = 0x3FFF3FFFu;  // EN, BOFF, TEN, TSEL, WAVE, MAMP, DMAEN, DMAUDRIE of both channels
constexpr unsigned kTriggerSelect = 3;
constexpr std::uint32_t kSoftwareTrigger = 7;
}  // namespace

std::uint32_t Dac::read(std::uint32_t offset) {
  switch (offset) {
    case CR: return cr_;
    case SWTRIGR: return 0;
    case DHR12R1: return dhr_[0];
    case DHR12L1: return static_cast<std::uint32_t>(dhr_[0]) << 4;
    case DHR8R1: return dhr_[0] >> 4;
    case DHR12R2: return dhr_[1];
    case DHR12L2: return static_cast<std::uint32_t>(dhr_[1]) << 4;
    case DHR8R2: return dhr_[1] >> 4;
    case DHR12RD: return dhr_[0] | (static_cast<std::uint32_t>(dhr_[1]) << 16);
    case DHR12LD: return (static_cast<std::uint32_t>(dhr_[0]) << 4) | (static_cast<std::uint32_t>(dhr_[1]) << 20);
    case DHR8RD: return (dhr_[0] >> 4) | (static_cast<std::uint32_t>(dhr_[1] >> 4) << 8);
    case DOR1: return dor_[0];
    case DOR2: return dor_[1];
    case SR: return sr_;
    default: unmodelled(offset);
  }
}

void Dac::write_other(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
  switch (offset) {
    case CR: cr_ = merge(cr_, value, lanes) & kCrWritable; break;
    case SWTRIGR:
      for (unsigned ch = 1; ch <= 2; ++ch) {
        const unsigned shift = 16 * (ch - 1);
        const bool triggered = (cr_ >> (shift + kTriggerEnable)) & 1u;
        const bool software = ((cr_ >> (shift + kTriggerSelect)) & 7u) == kSoftwareTrigger;
        if (((value & lanes) >> (ch - 1)) & 1u && triggered && software) convert(ch);
      }
      break;
    case DHR12L1: hold(1, merge(static_cast<std::uint32_t>(dhr_[0]) << 4, value, lanes) >> 4); break;
    case DHR8R1: hold(1, (value & lanes & 0xFFu) << 4); break;
    case DHR12L2: hold(2, merge(static_cast<std::uint32_t>(dhr_[1]) << 4, value, lanes) >> 4); break;
    case DHR8R2: hold(2, (value & lanes & 0xFFu) << 4); break;
    case DHR12RD: {
      const std::uint32_t v = merge(dhr_[0] | (static_cast<std::uint32_t>(dhr_[1]) << 16), value, lanes);
      hold(1, v);
      hold(2, v >> 16);
      break;
    }
    case DHR12LD: {
      const std::uint32_t v = value & lanes;
      hold(1, v >> 4);
      hold(2, v >> 20);
      break;
    }
    case DHR8RD: {
      const std::uint32_t v = value & lanes;
      hold(1, (v & 0xFFu) << 4);
      hold(2, ((v >> 8) & 0xFFu) << 4);
      break;
    }
    case DOR1:
    case DOR2: break;  // read-only
    case SR: sr_ &= ~(value & lanes & 0x20002000u); break;  // underrun flags clear by writing 1
    default: unmodelled(offset);
  }
}

}  // namespace board
