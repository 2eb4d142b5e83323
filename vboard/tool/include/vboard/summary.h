// The report printed when a run ends.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "outputs/lcd_render.h"
#include "control/change_log.h"
#include "control/controller.h"
#include "trace/step_locks.h"
#include "vboard/display_reading.h"
#include "vboard/machine.h"
#include "vboard/probes.h"
#include "vboard/stm32f407_board.h"

namespace vboard {

// What the tool adds to what the board saw.
struct RunNotes {
  std::vector<control::Change> log;            // the reference's changes, the command line's first
  std::vector<control::SegmentLock> changes;   // the loop's answer to each segment of them
  std::vector<std::string> warnings;           // about the reference (trace::reference_warnings)
  std::string incomplete;                      // why the run was cut short; empty when it ran to its limit
  control::Controller::Pacing pacing{};        // --speed, and wall time paused
  std::string console;                         // the firmware's console and its ports' lines
  // The image is tonelock's (its loop's symbols or its tick handler): the
  // display, tick and PE8 lines show even when empty. Another image's show
  // only what it did, and `pins` its pins and blocks.
  bool tonelock = true;
  std::string pins;                            // the probed pins, the pins that moved, the blocks used
  Timing timing = Timing::chip;                // the model the figures in cycles come from
};

// The figures the timing model makes estimates of.
enum class Estimated { probe_pulse, tick_budget, refresh_interval, first_tick, display_timing };
// Why such a figure is an estimate, in a few words: the model and how far
// its figure may be from the chip's ("chip model, ±15 %"; the errors are
// vboard/README.md's, from what the documentation leaves open).
std::string estimate_reason(Timing timing, Estimated figure);

// The display, whether the run was cut short, the time, the ticks (with K
// when the image has it, the first tick's time and the tick period), the
// lock after each change of the reference, the probe pulse, the tick's
// budget and handler, the display's refresh interval, the stack, the speed, and warnings.
std::string summary(const Machine& machine, const Stm32f407Board& board, const SampleTicks& ticks,
                    const ProbePulse& pulse, const DisplayRefresh& refresh, const RunNotes& notes = {});

// One change's line: "locked after 92.3 ms (921 ticks), NCO 4000.02 Hz (+4 ppm), K 2622..2628 (display 4000..4009 Hz)".
std::string describe_lock(const trace::StepLock& s, bool from_first_tick);

}  // namespace vboard
