// The chip's timing (--timing chip): the Cortex-M4's pipeline as its
// technical reference manual times the instructions, fed by its fetch unit
// through the flash interface as FLASH->ACR sets it at the moment, with the
// wait states of the buses. See vboard/README.md for the rules and how far
// they are from silicon.
#pragma once

#include <memory>

#include "vboard/timing.h"

namespace vboard {

std::unique_ptr<TimingModel> make_chip_timing(const Board& board, const MemoryQuery& memory,
                                              const ChipOptions& options);

}  // namespace vboard
