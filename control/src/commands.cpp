#include "control/commands.h"

#include <fmt/format.h>

#include "cli/input_error.h"
#include "trace/decimal.h"

namespace control {

std::string_view source_name(Source s) {
  switch (s) {
    case Source::command_line: return "command line";
    case Source::page: return "page";
    case Source::scenario: return "scenario";
    case Source::gdb: return "gdb";
  }
  return "?";
}

std::optional<double> parse_speed(const std::string& text, std::string_view name) {
  if (text == "max") return std::nullopt;
  const auto d = trace::parse_decimal(text);
  if (!d || d->numerator == 0)
    throw cli::InputError(fmt::format("{} {}: expected a factor of real time above 0 (such as 1, 0.1 or 4), as a plain "
                                      "decimal, or max",
                                      name, cli::shown(text)));
  return d->value();
}

std::string describe_speed(std::optional<double> factor) {
  return factor ? fmt::format("{:g}x real time", *factor) : std::string("max");
}

}  // namespace control
