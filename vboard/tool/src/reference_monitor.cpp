#include "vboard/reference_monitor.h"

#include <fmt/format.h>

#include <string>

#include "cli/input_error.h"
#include "control/monitor_spelling.h"

namespace vboard {

void add_reference_command(gdbstub::Monitor& m, control::Controller& controller, const Stm32f407Board& board) {
  m.add("ref", std::string(control::kMonitorReferenceUsage),
        "what drives PE15; a new square wave, steps (timed from now) or a level from now on",
        [&controller, &board](std::string_view arguments) {
          if (arguments.empty())
            return gdbstub::MonitorReply{true, fmt::format("PE15: {}\n", controller.changes().back().description)};
          const double now = static_cast<double>(board.time().seconds());
          try {
            const control::ReferenceFields fields = control::monitor_fields(arguments);
            std::string description = control::describe(fields);
            controller.apply_now({control::SetReference{control::check_reference(fields, control::bare_name), description},
                                  control::Source::gdb, std::nullopt},
                                 now);
            return gdbstub::MonitorReply{true, fmt::format("PE15: {} from {:.6f} s\n", description, now)};
          } catch (const cli::InputError& e) {
            return gdbstub::MonitorReply::error(fmt::format("ref: {}\n", e.what()));
          }
        });
}

}  // namespace vboard
