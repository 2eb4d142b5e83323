// The run's changes of its reference, as they were applied: the command
// line's at the start, and every one made while the board ran. A change
// starts one segment for each point of its wave's steps (a plain wave has
// one); each segment is judged on its own (trace/step_locks.h), against the
// wave that change installed. The summary, the plot, the GTKWave view and
// the page read the run's changes from here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/commands.h"
#include "control/reference_fields.h"
#include "trace/signal_source.h"
#include "trace/step_locks.h"

namespace control {

struct Change {
  double at = 0;           // simulated seconds: the wave's steps count from here
  std::uint64_t tick = 0;  // sample ticks completed before it
  Source source = Source::command_line;
  std::string description;  // "square wave 2500 Hz, duty 0.5"
  Reference reference;      // what PE15 followed from there (the phase it started at, when carried on)
  // The wave without jitter and flips, on the change's own clock (0 at `at`); none for a level.
  std::shared_ptr<const trace::SteppedSquareWave> ideal;
};

// A stretch of the reference judged on its own: from a change, or from a
// later point of its steps, to the next one.
struct Segment {
  double at = 0;         // simulated seconds
  double hertz = 0;      // from there on (a ramp's: where it arrives)
  bool ramp = false;
  std::size_t change = 0;  // index into the log
  bool first = false;      // the change's own moment (not a later point of its steps)
  bool wave = true;        // false: the line held (a level, or low before a wave's first step)
};

// A segment and the loop's answer to it.
struct SegmentLock {
  Segment segment;
  trace::StepLock lock;
};

}  // namespace control
