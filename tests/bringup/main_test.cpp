// The firmware's main on the host board: the bring-up order as the board sees
// it, the first sample tick, and the frequency readout on the display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "addresses.h"
#include "bus_events.h"
#include "firmware_board.h"

namespace {

using namespace bringup::addr;
using hostboard::BusAccess;

class Main : public bringup::FirmwareBoard {
 protected:
  std::string field() {  // display addresses 7 to 11
    std::string s;
    for (std::uint8_t a = 7; a <= 11; ++a) s += static_cast<char>(chip().lcd.ddram(a));
    return s;
  }
  std::array<std::uint8_t, 128> ddram() {
    std::array<std::uint8_t, 128> cells{};
    for (unsigned a = 0; a < cells.size(); ++a) cells[a] = chip().lcd.ddram(static_cast<std::uint8_t>(a));
    return cells;
  }
  static bool is_dier_uie_write(const BusAccess& a) {
    return a.kind == BusAccess::Kind::write && a.address == kTim5Dier && (a.value & 1u);
  }
  static bool is_cen_write(const BusAccess& a) {
    return a.kind == BusAccess::Kind::write && a.address == kTim5Cr1 && (a.value & 1u);
  }
};

using bringup::Milestone;
using bringup::write_of;
using bringup::write_with;

TEST_F(Main, BringsTheBoardUpInOrder) {
  board.record(true);
  in_refresh_wait = [](unsigned) { throw bringup::Stop{}; };
  run_main();

  const Milestone order[] = {
      write_with("SYSCFG clock", kRccApb2enr, 1u << 14),
      write_with("PWR clock", kRccApb1enr, 1u << 28),
      write_with("priority grouping 0", kScbAircr, 0x05FA0700u),
      write_with("flash wait states", kFlashAcr, 5u),
      write_with("crystal on", kRccCr, 1u << 16),
      write_with("PLL on", kRccCr, 1u << 24),
      write_with("PLL selected", kRccCfgr, 2u),
      write_of("SysTick running", kSysTickCtrl, 5u),
      write_with("GPIO clocks", kRccAhb1enr, 1u << 2),
      write_with("LEDs driving", kGpiod + kModer, 0x55000000u),
      write_with("TIM5 clock", kRccApb1enr, 1u << 3),
      {"TIM5 priority", [](const BusAccess& a) { return a.kind == BusAccess::Kind::write && a.address == kNvicIp50; }},
      write_with("TIM5 line enabled", kNvicIser1, 1u << 18),
      write_with("TIM5 update generated", kTim5Egr, 1u),
      write_with("DAC clock", kRccApb1enr, 1u << 29),
      write_of("DAC channels configured", kDacCr, 0x380038u),
      write_of("DAC channel 1 on", kDacCr, 0x380039u),
      write_of("DAC channel 2 on", kDacCr, 0x390039u),
      write_with("display port clock", kRccAhb1enr, 1u << 3),
      write_with("display pins driving", kGpiod + kModer, 0x5055u),
      write_with("update interrupt on", kTim5Dier, 1u),
      write_of("first tick raises the probe", kGpioe + kBsrr, 1u << 8),
      write_with("counter on", kTim5Cr1, 1u),
  };
  const auto& accesses = board.accesses();
  std::size_t at = 0;
  for (const Milestone& m : order) {
    while (at < accesses.size() && !m.is(accesses[at])) ++at;
    ASSERT_LT(at, accesses.size()) << m.name << " missing or out of order";
    ++at;
  }
  EXPECT_EQ(interrupts.taken(50), 1u);
}

// main's first statement is the whole table fill, before any register access.
TEST_F(Main, FillsTheTableBeforeTouchingAnyRegister) {
  std::vector<std::int32_t> at_first_access;
  std::int32_t ptr_table_at_first_access = -1;
  on_access = [&](const BusAccess&) {
    ptr_table_at_first_access = ptrTable;
    at_first_access.assign(std::begin(Table), std::end(Table));
    throw bringup::Stop{};
  };
  run_main();
  EXPECT_EQ(ptr_table_at_first_access, 4096);
  firmware::power_on_reset();
  firmware::fill_table();
  EXPECT_EQ(at_first_access, std::vector<std::int32_t>(std::begin(Table), std::end(Table)));
  EXPECT_NE(Table[1024], 0);
}

TEST_F(Main, ACrystalThatNeverStartsHoldsBringUpInTheHseWait) {
  chip().rcc.set_crystal_fails(true);
  bool crystal_on = false;
  unsigned polls = 0;
  bool other_access_after_polling = false;
  on_access = [&](const BusAccess& a) {
    if (a.kind == BusAccess::Kind::write && a.address == kRccCr && (a.value & (1u << 16))) {
      crystal_on = true;
    } else if (crystal_on && a.kind == BusAccess::Kind::read && a.address == kRccCr) {
      if (++polls == 10'000) throw bringup::Stop{};
    } else if (crystal_on) {
      other_access_after_polling = true;
    }
  };
  run_main();
  EXPECT_EQ(polls, 10'000u);
  EXPECT_FALSE(other_access_after_polling);  // nothing but the ready flag, for ever
  EXPECT_EQ(chip().rcc.hclk().value, 16'000'000u);
  EXPECT_EQ(SystemCoreClock, 16'000'000u);
  EXPECT_EQ(chip().gpiod.moder(), 0u);  // neither outputs nor display touched
  EXPECT_EQ(chip().lcd.strobes(), 0u);
}

TEST_F(Main, FirstTickRunsAsTheUpdateInterruptIsEnabled) {
  struct Seen {
    std::int32_t ptr_table = -1;
    std::uint64_t ticks = 0;
    std::uint32_t dac_cr = 0;
    std::string line1;
  } at_dier, at_cen;
  on_access = [&](const BusAccess& a) {
    // Before any interrupt this access releases is taken.
    if (is_dier_uie_write(a)) at_dier = {ptrTable, interrupts.taken(50), chip().dac.cr(), chip().lcd.line(0)};
    if (is_cen_write(a)) at_cen = {ptrTable, interrupts.taken(50), chip().dac.cr(), chip().lcd.line(0)};
  };
  in_refresh_wait = [](unsigned) { throw bringup::Stop{}; };
  run_main();

  EXPECT_EQ(at_dier.ptr_table, 4096);  // the table fill's index, left for the phase
  EXPECT_EQ(at_dier.ticks, 0u);
  EXPECT_EQ(at_dier.dac_cr, 0x390039u);
  EXPECT_EQ(at_dier.line1, " Fin=        Hz ");
  EXPECT_EQ(at_cen.ticks, 1u);  // taken at the enable, before the counter starts
  EXPECT_NE(at_cen.ptr_table, 4096);
  EXPECT_EQ(interrupts.taken(50), 1u);
  EXPECT_EQ(chip().tim5.sr() & 1u, 0u);
}

TEST_F(Main, ReadoutShowsTheTrackedFrequency) {
  const struct {
    std::int32_t k;
    const char* shown;
  } cases[] = {
      {655, "  999"},    // power-up value
      {128, "  195"},    // lowest frequency word
      {32768, "50000"},  // highest: all five cells
      {656, " 1000"},    // 1000.98 truncates
      {20000, "30517"},
  };
  std::vector<std::string> shown;
  in_refresh_wait = [&](unsigned refresh) {
    shown.push_back(field());
    if (refresh == std::size(cases)) throw bringup::Stop{};
    K = cases[refresh].k;  // read afresh by the next refresh
  };
  ASSERT_EQ(K, cases[0].k);
  run_main();
  ASSERT_EQ(shown.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(shown[i], cases[i].shown) << "K = " << cases[i].k;
  EXPECT_EQ(chip().lcd.line(0), " Fin=  30517 Hz ");
  EXPECT_EQ(chip().lcd.line(1), std::string(16, ' '));
  EXPECT_EQ(chip().lcd.diagnostics_total(), 0u);  // the controller took every strobe
}

TEST_F(Main, RefreshRewritesOnlyTheNumberField) {
  bool refreshing = false;
  std::vector<board::Hd44780::Transfer> transfers;
  chip().lcd.on_transfer([&](const board::Hd44780::Transfer& t) {
    if (refreshing) transfers.push_back(t);
  });
  on_access = [&](const BusAccess& a) {
    if (is_cen_write(a)) refreshing = true;
  };
  std::array<std::uint8_t, 128> first{};
  in_refresh_wait = [&](unsigned refresh) {
    if (refresh == 1) {
      first = ddram();
      K = 20000;
      return;
    }
    throw bringup::Stop{};
  };
  run_main();

  // Each refresh: one address instruction, then the five characters.
  ASSERT_EQ(transfers.size(), 12u);
  for (std::size_t refresh = 0; refresh < 2; ++refresh) {
    const auto* t = &transfers[6 * refresh];
    EXPECT_FALSE(t[0].data);
    EXPECT_EQ(t[0].value, 0x87u);
    for (int i = 1; i < 6; ++i) EXPECT_TRUE(t[i].data);
  }
  const auto second = ddram();
  for (unsigned a = 0; a < 128; ++a) {
    if (a >= 7 && a <= 11) continue;
    EXPECT_EQ(second[a], first[a]) << "display address " << a;
  }
  EXPECT_NE(second, first);
}

TEST_F(Main, RefreshWaitIsFiveMillionPasses) {
  std::vector<std::uint64_t> refresh_starts;
  bool next_access_starts_refresh = false;
  on_access = [&](const BusAccess& a) {
    if (is_cen_write(a) || next_access_starts_refresh) {
      if (next_access_starts_refresh) refresh_starts.push_back(board.wait_passes());
      next_access_starts_refresh = false;
    }
  };
  in_refresh_wait = [&](unsigned refresh) {
    if (refresh == 3) throw bringup::Stop{};
    next_access_starts_refresh = true;
  };
  run_main();
  ASSERT_EQ(refresh_starts.size(), 2u);

  // One refresh writes the field, then waits: the field's own passes (the
  // display driver's waits) come from a direct call.
  on_access = nullptr;
  const std::uint64_t before = board.wait_passes();
  LCD_uInt16(999, 7, 1);
  const std::uint64_t field_passes = board.wait_passes() - before;
  EXPECT_EQ(refresh_starts[1] - refresh_starts[0], field_passes + 5'000'000u);
}

}  // namespace
