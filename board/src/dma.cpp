#include "board/dma.h"

#include <fmt/format.h>

namespace board {

void Dma::stream_enabled(Written w) {
  if ((w.data & 1u) == 0) return;
  const unsigned stream = (w.offset - S0CR) / kStreamStride;
  regs_[w.offset] &= ~1u;  // the stream never starts
  throw ModelLimit(fmt::format("{} stream {} enabled: DMA transfers are not modelled", name_, stream));
}

}  // namespace board
