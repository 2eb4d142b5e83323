#include "vboard/board_monitor.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "board/register_listing.h"

#include "outputs/lcd_render.h"
#include "vboard/display_reading.h"

namespace vboard {
namespace {

// One line a register: name, address, value, then each field as NAME=value
// (decimal); a register that reads nothing (write-only) names its fields only.
std::string register_text(const board::BlockReading& block) {
  std::string text = fmt::format("{} at 0x{:08X}{}\n", block.name, block.base,
                                 block.clock_off ? " (its clock is off: the chip reads 0; these are what it holds)" : "");
  std::size_t width = 0;
  for (const board::RegisterReading& r : block.registers) width = std::max(width, r.name.size());
  for (const board::RegisterReading& r : block.registers) {
    text += fmt::format("  {:<{}}  0x{:08X}  {:<10} ", r.name, width, r.address,
                        r.value ? fmt::format("0x{:08X}", *r.value) : std::string("write-only"));
    for (const board::FieldReading& f : r.fields) {
      text += f.value ? fmt::format(" {}={}", f.name, *f.value) : " " + f.name;
    }
    text += '\n';
  }
  return text;
}

std::string block_names() {
  std::string names;
  for (const std::string_view name : board::listed_blocks()) names += (names.empty() ? "" : " ") + std::string(name);
  return names;
}

}  // namespace

void add_register_command(gdbstub::Monitor& m, const Stm32f407Board& board) {
  m.add("regs", "regs BLOCK", "a block's registers and fields by name (regs TIM5); regs alone lists the blocks",
        [&board](std::string_view name) {
          if (name.empty()) return gdbstub::MonitorReply{true, "blocks: " + block_names() + "\n"};
          const auto block = board::read_block(board.chip(), name);
          if (!block) {
            return gdbstub::MonitorReply::error(
                fmt::format("regs: no block named \"{}\"; blocks: {}\n", name, block_names()));
          }
          return gdbstub::MonitorReply{true, register_text(*block)};
        });
}

void add_board_commands(gdbstub::Monitor& m, const Machine& machine, const Stm32f407Board& board,
                        const SampleTicks& ticks) {
  m.add("time", "time", "simulated time, core cycles and sample ticks (board time stands still while halted)",
        [&machine, &ticks](std::string_view) {
          const auto k = ticks.k();
          return gdbstub::MonitorReply{
              true, fmt::format("simulated time: {:.9f} s\ncore cycles:    {} ({})\nsample ticks:   {}{}\n",
                                static_cast<double>(machine.seconds()), machine.cycles(),
                                machine.timing().describe(machine.instructions()), ticks.count(),
                                k ? fmt::format(" (K = {})", *k) : std::string())};
        });
  m.add("lcd", "lcd", "what the display shows", [&board](std::string_view) {
    const outputs::LcdLines lines = board.chip().lcd.shown();
    std::string text = outputs::lcd_text_box(lines);
    if (!text.empty() && text.back() != '\n') text += '\n';
    const auto hz = shown_frequency(lines);
    return gdbstub::MonitorReply{true, text + fmt::format("display shows: {}\n", hz ? fmt::format("{} Hz", *hz)
                                                                                     : std::string("no frequency"))};
  });
  add_register_command(m, board);
}

}  // namespace vboard
