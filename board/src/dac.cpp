#include "board/dac.h"

namespace board {

Dac::Dac() { reset(); }

void Dac::reset() {
  kRegisters.reset(regs_);
  for (unsigned ch = 1; ch <= 2; ++ch) outputs_[ch - 1].set(output(ch));
}

// A channel converts on its SWTRIG bit only with its trigger enabled and set
// to the software trigger.
void Dac::software_trigger(std::uint32_t bits) {
  for (unsigned ch = 1; ch <= 2; ++ch)
    if ((bits >> (ch - 1)) & 1u && triggered(ch) && trigger_source(ch) == kSoftwareTrigger) convert(ch);
}

}  // namespace board
