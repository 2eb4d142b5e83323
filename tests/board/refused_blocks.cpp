// A table of blocks as a chip description would write it, with one fault
// chosen by a macro: the build's tests compile it once for each fault, which
// must be refused with its message, and once with none, which must compile.
#include <array>

#include "board/block_table.h"

namespace {

using board::BlockInfo;

constexpr std::array<board::BusWindow, 1> kBuses{{{board::PeripheralBus::apb1, 0x40000000u, 0x8000u, 0x40u}}};

constexpr std::array<BlockInfo, 3> kBlocks{{
    {.name = "TIMA", .base = 0x40000000u, .size = 0x400, .irqs = {28}, .clock = {0x40u, 0}},
    // Input 29 is one the chip shares between two blocks.
    {.name = "TIMC", .base = 0x40000800u, .size = 0x400, .irqs = {29}},
#if defined(TONELOCK_OVERLAP)
    {.name = "TIMB", .base = 0x40000200u, .size = 0x400, .irqs = {29}},
#elif defined(TONELOCK_IRQ_TWICE)
    {.name = "TIMB", .base = 0x40000400u, .size = 0x400, .irqs = {28}},
#elif defined(TONELOCK_IRQ_THRICE)
    {.name = "TIMB", .base = 0x40000400u, .size = 0x400, .irqs = {29, 29}},
#elif defined(TONELOCK_OUTSIDE_THE_WINDOW)
    {.name = "TIMB", .base = 0x20000000u, .size = 0x400, .irqs = {29}},
#elif defined(TONELOCK_GATE_OF_ANOTHER_BUS)
    {.name = "TIMB", .base = 0x40000400u, .size = 0x400, .irqs = {29}, .clock = {0x30u, 1}},
#else
    {.name = "TIMB", .base = 0x40000400u, .size = 0x400, .irqs = {29}, .clock = {0x40u, 1}},
#endif
}};

constexpr std::array<unsigned, 1> kShared{29};
static_assert(board::CheckedBlocks<kBlocks, kBuses, 82, kShared>::ok);

}  // namespace
