#include "vboard/board_monitor.h"

#include <fmt/format.h>

#include <sstream>
#include <vector>

#include "outputs/lcd_render.h"
#include "trace/reference.h"
#include "trace/reference_signal.h"
#include "vboard/summary.h"

namespace vboard {

namespace {

std::vector<std::string> words(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

constexpr const char* kRefUsage = "ref [hz F [duty D] | steps T1:F1,... | level 0|1]";

// "ref hz 2500", "ref hz 1000 duty 0.25", "ref steps 0:1000,0.5:2000", "ref level 1".
gdbstub::MonitorReply change_reference(Stm32f407Board& board, ReferenceSetting& setting,
                                       const std::vector<std::string>& w) {
  if (setting.per_tick) return gdbstub::MonitorReply::error("ref: PE15 follows the levels of --ref-bits; it cannot be changed\n");
  const double now = static_cast<double>(board.time().seconds());
  if (w.size() == 2 && w[0] == "level" && (w[1] == "0" || w[1] == "1")) {
    board.hold_reference(w[1] == "1");
    if (!setting.changed_at) setting.changed_at = now;
    setting.description = w[1] == "1" ? "held high" : "held low";
    return {true, fmt::format("PE15: {}\n", setting.description)};
  }
  trace::ReferenceText text;
  if (w.size() == 2 && w[0] == "steps") {
    text.steps = w[1];
  } else if ((w.size() == 2 || w.size() == 4) && w[0] == "hz" && (w.size() == 2 || w[2] == "duty")) {
    text.hz = w[1];
    if (w.size() == 4) text.duty = w[3];
  } else {
    return gdbstub::MonitorReply::error(fmt::format("usage: {}\n", kRefUsage));
  }
  try {
    board.set_reference(trace::make_signal_source(trace::parse_reference(text)));
  } catch (const trace::InputError& e) {
    return gdbstub::MonitorReply::error(fmt::format("ref: {}\n", e.what()));
  }
  if (!setting.changed_at) setting.changed_at = now;
  setting.description = text.steps.empty() ? fmt::format("square wave {} Hz, duty {}", text.hz, text.duty)
                                           : fmt::format("square wave stepping \"{}\"", text.steps);
  return {true, fmt::format("PE15: {} from {:.6f} s\n", setting.description, now)};
}

}  // namespace

gdbstub::Monitor board_monitor(const Machine& machine, Stm32f407Board& board, const SampleTicks& ticks,
                               ReferenceSetting& reference) {
  gdbstub::Monitor m;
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
  m.add("ref", kRefUsage, "what drives PE15; a new square wave, steps or a level from now on",
        [&board, &reference](std::string_view arguments) {
          const auto w = words(arguments);
          if (w.empty()) return gdbstub::MonitorReply{true, fmt::format("PE15: {}\n", reference.description)};
          return change_reference(board, reference, w);
        });
  return m;
}

}  // namespace vboard
