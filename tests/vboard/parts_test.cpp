// The tool's parts on their own: the waveform channels and the display reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <tuple>
#include <vector>

#include "vboard/board_monitor.h"
#include "vboard/probes.h"
#include "vboard/stm32f407_board.h"
#include "vboard/summary.h"

namespace {

// The viewers' channels come from the right lines: each pin of port E and
// port D that the waveforms show, and each DAC output, alone.
TEST(WaveChannels, EachLineFeedsItsOwnChannel) {
  vboard::Stm32f407Board board;
  std::vector<std::tuple<std::size_t, std::uint32_t>> seen;
  vboard::watch_waves(board, [&](std::size_t channel, std::uint32_t value, board::Nanoseconds) { seen.emplace_back(channel, value); });
  const auto channels = vboard::wave_channels(board.supply());
  const auto index = [&](const char* name) {
    return static_cast<std::size_t>(std::find_if(channels.begin(), channels.end(), [&](const auto& c) { return c.name == name; }) -
                                    channels.begin());
  };
  auto& chip = board.chip();
  struct Case {
    std::function<void()> drive;
    std::vector<std::tuple<std::size_t, std::uint32_t>> expected;
  } cases[] = {
      {[&] { chip.gpioe.pins().set(1u << 15); }, {{index("PE15_ref"), 1}}},
      {[&] { chip.gpioe.pins().set(1u << 15 | 1u << 10 | 1u << 8 | 1u << 3); }, {{index("PE10_nco"), 1}, {index("PE8_probe"), 1}}},
      {[&] { chip.gpioe.pins().set(0); }, {{index("PE15_ref"), 0}, {index("PE10_nco"), 0}, {index("PE8_probe"), 0}}},
      {[&] { chip.gpiod.pins().set(0b1100'1111); },
       {{index("PD0_DB4"), 1}, {index("PD1_DB5"), 1}, {index("PD2_DB6"), 1}, {index("PD3_DB7"), 1}, {index("PD6_E"), 1},
        {index("PD7_RS"), 1}}},
      {[&] { chip.gpiod.pins().set(0b1000'0000 | 1u << 12); }, {{index("PD0_DB4"), 0}, {index("PD1_DB5"), 0},
                                                               {index("PD2_DB6"), 0}, {index("PD3_DB7"), 0}, {index("PD6_E"), 0}}},
      {[&] { chip.dac.output_line(1).set(2859); }, {{index("DAC1_sine"), 2859}}},
      {[&] { chip.dac.output_line(2).set(164); }, {{index("DAC2_k"), 164}}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    seen.clear();
    cases[i].drive();
    EXPECT_EQ(seen, cases[i].expected);
  }
  EXPECT_EQ(channels.size(), 11u);
  EXPECT_DOUBLE_EQ(channels[index("DAC1_sine")].unit_per_code * 4095, 3.3);
  // At another supply the codes are volts of that one.
  EXPECT_DOUBLE_EQ(vboard::wave_channels(::board::Supply{2.5})[index("DAC2_k")].unit_per_code * 4095, 2.5);
}

TEST(Summary, ReadsTheFrequencyFromTheDisplay) {
  struct Case {
    const char* line;
    std::optional<long> hz;
  } cases[] = {
      {" Fin=    999 Hz ", 999}, {" Fin=  49940 Hz ", 49940}, {" Fin=        Hz ", std::nullopt},
      {" Fin=    9   Hz ", 9},   {"                ", std::nullopt}, {" Fin=  1?00 Hz ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(vboard::shown_frequency({c.line, ""}), c.hz);
  }
}

// monitor regs: a block by any case of its name, the clock gate's note, and
// the names to choose from when there is no name or an unknown one.
TEST(MonitorRegs, NamesTheBlockOrTheBlocksToChooseFrom) {
  const vboard::Stm32f407Board board;
  gdbstub::Monitor monitor;
  vboard::add_register_command(monitor, board);
  struct Case {
    const char* line;
    bool ok;
    std::vector<std::string> shows;
  } cases[] = {
      {"regs gpioe", true, {"GPIOE at 0x40021000 (its clock is off", "\n  MODER  ", " MODER0=0 "}},
      {"regs", true, {"blocks: ", " TIM5 ", " GPIOE "}},
      {"regs TIM99", false, {"regs: no block named \"TIM99\"; blocks: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const gdbstub::MonitorReply reply = monitor.run(c.line);
    EXPECT_EQ(reply.ok, c.ok);
    for (const std::string& s : c.shows) EXPECT_NE(reply.text.find(s), std::string::npos) << reply.text;
  }
}

}  // namespace
