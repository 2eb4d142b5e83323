// What a scenario expects of a run, kind by kind. Times are simulated
// seconds; a window without an end runs to the end of the run. Each
// expectation has a name (the report's and JUnit's testcase) and where it
// was written (for messages).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace scenario {

// Inclusive on both sides.
struct Range {
  double low = 0, high = 0;
  bool holds(double v) const { return v >= low && v <= high; }
};
// min:/max:, either or both.
struct Bounds {
  std::optional<double> min, max;
  bool holds(double v) const { return (!min || v >= *min) && (!max || v <= *max); }
};
struct Window {
  double from = 0;
  std::optional<double> to;
  bool contains(double at) const { return at >= from && (!to || at <= *to); }
};
// One of the reference's changes: the change at a time (a timeline entry or
// a point of its steps), or the n-th of them in order (0: the run's first);
// neither: each of them.
struct ChangeChoice {
  std::optional<double> at;
  std::optional<std::size_t> index;
};

namespace expect {
// The display's lines at a time, exactly (trailing spaces aside).
struct Display {
  double at;
  std::vector<std::string> lines;  // the first, or both
};
// The number the display shows, at a time.
struct DisplayHz {
  double at;
  Range hz;
};
// Locked (trace/lock.h's definition) within this long of the change.
struct LockWithin {
  double ms;
  ChangeChoice change;
};
// The NCO's frequency over the judged window of the change.
struct SettledHz {
  Range hz;
  ChangeChoice change;
};
// K at every tick of the window.
struct KRange {
  Range k;
  Window window;
};
// The PE8 probe pulse (core cycles), every pulse of the window.
struct Pe8Cycles {
  Bounds cycles;
  Window window;
};
// Each sample tick's handler as a share of the tick period, every tick of the window.
struct TickBudgetPercent {
  Bounds percent;
  Window window;
};
// The deepest stack use of the whole run.
struct StackBytes {
  Bounds bytes;
};
// The run ended without a fault, a bus fault, an emulator error or a board limit.
struct NoFault {};
// No warning in the summary but these (by name: warning_names()).
struct NoWarnings {
  std::vector<std::string> allowed;
};
// The run's exit status, as it would be without expectations (3 for a firmware fault).
struct Status {
  int status;
};
// A pin sampled at the sample ticks: its level at a time (or through a
// window), how often it toggled in a window, or its frequency there.
struct Pin {
  char port;
  unsigned number;
  std::optional<double> at;  // a level at a time
  Window window;             // otherwise: over this window
  std::optional<bool> level;
  std::optional<Bounds> toggles;
  std::optional<Range> hz;
};
}  // namespace expect

using Kind = std::variant<expect::Display, expect::DisplayHz, expect::LockWithin, expect::SettledHz, expect::KRange,
                          expect::Pe8Cycles, expect::TickBudgetPercent, expect::StackBytes, expect::NoFault,
                          expect::NoWarnings, expect::Status, expect::Pin>;

struct Expectation {
  std::string name;
  Kind kind;
};

// The names no_warnings: allow: takes, with what each stands for (for help and messages).
struct WarningName {
  const char* name;
  const char* what;
};
const std::vector<WarningName>& warning_names();

}  // namespace scenario
