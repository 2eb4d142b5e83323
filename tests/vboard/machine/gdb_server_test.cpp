// What gdb is told of a board's memories: flash in the board's sectors, the
// boot alias read-only, everything else as RAM, in address order.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "stand_ins.h"
#include "vboard/gdb_server.h"
#include "vboard/stm32f407_board.h"

namespace {

using Kind = gdbstub::MemoryRegion::Kind;
using Entry = std::tuple<Kind, vboard::Address, std::uint32_t, std::uint32_t>;

std::vector<Entry> entries(const gdbstub::MemoryMap& map) {
  std::vector<Entry> out;
  for (const gdbstub::MemoryRegion& r : map) out.emplace_back(r.kind, r.start, r.length, r.block_size);
  return out;
}

TEST(GdbMemoryMap, GivesFlashInTheBoardsSectors) {
  const vboard::Stm32f407Board board;
  EXPECT_EQ(entries(vboard::GdbServer::memory_map(board.memory_map(), board.flash_sectors())),
            (std::vector<Entry>{{Kind::rom, 0x00000000u, 0x100000u, 0},
                                {Kind::flash, 0x08000000u, 0x10000u, 0x4000u},
                                {Kind::flash, 0x08010000u, 0x10000u, 0x10000u},
                                {Kind::flash, 0x08020000u, 0xE0000u, 0x20000u},
                                {Kind::ram, 0x10000000u, 0x10000u, 0},
                                {Kind::ram, 0x20000000u, 0x20000u, 0},
                                {Kind::ram, 0x40000000u, 0x80000u, 0},
                                {Kind::ram, 0xE0000000u, 0x100000u, 0}}));  // the private peripheral bus
}

// Sectors that do not fill flash leave the rest one sector; none make flash one.
TEST(GdbMemoryMap, FlashBeyondTheSectorsIsOneSector) {
  const vboard_test::StandInBoard board;
  const std::vector<vboard::Board::SectorRun> two{{2, 0x8000u}};
  EXPECT_EQ(entries(vboard::GdbServer::memory_map(board.memory_map(), two)),
            (std::vector<Entry>{{Kind::rom, 0x00000000u, 0x40000u, 0},
                                {Kind::flash, 0x08000000u, 0x10000u, 0x8000u},
                                {Kind::flash, 0x08010000u, 0x30000u, 0x30000u},
                                {Kind::ram, 0x30000000u, 0x8000u, 0},
                                {Kind::ram, 0x50000000u, 0x1000u, 0}}));
  EXPECT_EQ(entries(vboard::GdbServer::memory_map(board.memory_map(), board.flash_sectors()))[1],
            (Entry{Kind::flash, 0x08000000u, 0x40000u, 0x40000u}));
}

}  // namespace
