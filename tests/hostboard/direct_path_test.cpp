// The direct register path (a register named at a constant address goes
// straight to its model) against the general path through the bus: the same
// accesses must give the same values, errors and model state, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "hostboard/direct_registers.h"
#include "hostboard/firmware.h"
#include "hostboard/host_board.h"
#include "platform/mmio.h"
#include "sim/loop_sim.h"

namespace {

using Access = std::function<std::string(std::uint32_t address, std::uint32_t value, bool write)>;

// Reads every word of every mapped block, writes it with a pattern and reads
// it back, through one path, on a fresh board; one line an access.
std::vector<std::string> sweep_registers(const Access& access) {
  hostboard::HostBoard board;
  std::vector<std::string> log;
  std::mt19937 random(11);
  for (const board::Bus::Region& r : board.chip().bus().regions()) {
    for (std::uint32_t offset = 0; offset < r.size; offset += 4) {
      const std::uint32_t address = r.base + offset;
      log.push_back(access(address, 0, false));
      log.push_back(access(address, static_cast<std::uint32_t>(random()), true));
      log.push_back(access(address, 0, false));
    }
  }
  return log;
}

std::string guarded(const std::function<std::uint32_t()>& f) {
  try {
    return std::to_string(f());
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(DirectPath, EveryRegisterReadsWritesAndFailsAsThroughTheBus) {
  const auto direct = sweep_registers([](std::uint32_t address, std::uint32_t value, bool write) {
    return guarded([&]() -> std::uint32_t {
      if (!write) return platform::host::direct_read(address, 4);
      platform::host::direct_write(address, value, 4);
      return 0;
    });
  });
  const auto general = sweep_registers([](std::uint32_t address, std::uint32_t value, bool write) {
    return guarded([&]() -> std::uint32_t {
      if (!write) return platform::host::mmio_read(address, 4);
      platform::host::mmio_write(address, value, 4);
      return 0;
    });
  });
  ASSERT_EQ(direct.size(), general.size());
  for (std::size_t i = 0; i < direct.size(); ++i) ASSERT_EQ(direct[i], general[i]) << "access " << i;
}

TEST(DirectPath, ClosedWhileAccessesAreRecordedOrHooked) {
  hostboard::HostBoard board;
  EXPECT_EQ(hostboard::direct_chip, &board.chip());
  board.record(true);
  EXPECT_EQ(hostboard::direct_chip, nullptr);
  board.record(false);
  board.on_access([](const hostboard::BusAccess&) {});
  EXPECT_EQ(hostboard::direct_chip, nullptr);
  board.on_access(nullptr);
  EXPECT_EQ(hostboard::direct_chip, &board.chip());
}

// The firmware's own tick, on the direct path (nothing watching) and on the
// general path (a hook that does nothing): the same trace, tick for tick.
std::vector<trace::TickRecord> run_ticks(bool general) {
  sim::LoopSim loop;
  if (general) loop.board().on_access([](const hostboard::BusAccess&) {});
  std::vector<trace::TickRecord> rows;
  std::mt19937 random(5);
  for (int t = 0; t < 60'000; ++t) {
    // A 1.3 kHz square wave with a few flipped levels: lock, ripple and glitches.
    const bool ref = ((t * 13) % 1000 < 500) != (random() % 97 == 0);
    rows.push_back(loop.tick(ref));
  }
  rows.push_back(trace::TickRecord{0, 0, 0, 0, 0, 0, loop.board().chip().gpioe.odr(), loop.board().chip().dac.output(1),
                                   loop.board().chip().dac.output(2)});
  return rows;
}

TEST(DirectPath, FirmwareTickGivesTheSameTraceAsTheGeneralPath) {
  const auto direct = run_ticks(false);
  const auto general = run_ticks(true);
  ASSERT_EQ(direct.size(), general.size());
  for (std::size_t i = 0; i < direct.size(); ++i) ASSERT_EQ(direct[i], general[i]) << "tick " << i + 1;
}

}  // namespace
