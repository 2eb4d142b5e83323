#include "board/dwt.h"

namespace board {

Dwt::Dwt(CoreDebug& debug) : debug_(debug) {
  reset();
  debug.trace_enable().connect([this](bool, bool) { settle(); });
}

void Dwt::reset() {
  kRegisters.reset(regs_);
  counting_ = false;
  set_cyccnt(0);
}

void Dwt::settle() {
  const bool counting = debug_.trace_enabled() && (regs_[CTRL] & kCycCntEna) != 0;
  if (counting == counting_) return;
  const std::uint32_t count = cyccnt();
  counting_ = counting;
  set_cyccnt(count);
}

}  // namespace board
