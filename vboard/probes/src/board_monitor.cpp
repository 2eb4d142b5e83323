#include "vboard/board_monitor.h"

#include <fmt/format.h>

#include <string>

#include "outputs/lcd_render.h"
#include "vboard/display_reading.h"

namespace vboard {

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
}

}  // namespace vboard
