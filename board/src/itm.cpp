#include "board/itm.h"

namespace board {

// Each byte lane written is a byte sent, the lowest address first.
void Itm::stimulus(Written w) {
  const unsigned port = (w.offset - STIM) / 4;
  if (!enabled() || ((regs_[TER] >> port) & 1u) == 0) return;
  for (unsigned lane = 0; lane < 4; ++lane)
    if ((w.lanes >> (8 * lane)) & 0xFFu) ports_[port].put(static_cast<std::uint8_t>(w.data >> (8 * lane)));
}

}  // namespace board
