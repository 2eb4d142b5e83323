// What can be asked of a running board, by whoever asks (the command line at
// the start, the live page, a scenario's timeline, gdb): a new reference,
// pause, resume, a step of ticks, a speed, the end of the run. Each command
// applies at a tick boundary: the first at or after its due time, or the next
// one when it has none ("as soon as possible").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "control/reference_fields.h"

namespace control {

// Who asked.
enum class Source { command_line, page, scenario, gdb };
std::string_view source_name(Source s);  // "command line", "page", "scenario", "gdb"

// What PE15 follows from the moment it applies (checked by check_reference
// before it is posted, so that the asker hears of a mistake at once).
struct SetReference {
  Reference reference;
  std::string description;  // describe(fields)
};
// Board time stands still, as while gdb holds the core, until Resume or Step.
struct Pause {};
struct Resume {};
// Runs this many sample ticks, then pauses.
struct Step {
  std::uint64_t ticks = 1;
};
// Simulated time follows wall time times `factor`; without one, as fast as it goes.
struct SetSpeed {
  std::optional<double> factor;
};
// Ends the run at the boundary (its outputs are finished as at its end).
struct Stop {};

using Action = std::variant<SetReference, Pause, Resume, Step, SetSpeed, Stop>;

struct Command {
  Action action;
  Source source = Source::page;
  std::optional<double> due;  // simulated seconds; nothing: as soon as possible
};

// A speed as the user writes it: a factor of real time above 0 ("1", "0.1",
// "4") or "max". Throws cli::InputError naming `name`.
std::optional<double> parse_speed(const std::string& text, std::string_view name);
// "1x real time", "max".
std::string describe_speed(std::optional<double> factor);

}  // namespace control
