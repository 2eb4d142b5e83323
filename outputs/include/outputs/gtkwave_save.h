// A GTKWave save file for a VcdWriter's dump: `gtkwave run.gtkw` opens the
// dump with every channel shown, logic channels as bits, an analog
// channel's wires joined again into one code drawn as an analog step trace
// (a DAC holds its value until the next write) a few rows high, the
// channels listed in `group` under a collapsible heading, and the view
// zoomed on a stretch worth seeing (at 1 ns the whole of a run is a flat
// line at every zoom GTKWave would pick by itself).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "outputs/output_file.h"
#include "outputs/waveform.h"

namespace outputs {

struct GtkwaveGroup {
  std::string title;                 // "display bus"
  std::vector<std::string> channels; // names of channels shown under it, in its order
};

// The stretch of the dump the save file opens on, in seconds (none when to
// is not after from: GTKWave's own first view).
struct GtkwaveView {
  double from = 0, to = 0;
  std::optional<double> marker;  // GTKWave's marker line, at the reference's change
};

// A change of the reference's frequency at `at` seconds, from `before` to
// `after` hertz (0: no wave, a line held).
struct FrequencyChange {
  double at, before, after;
};

// What a run's save file opens on: the last change before `end`, seen over
// five periods of the slower side, a fifth of them before it (1 ms before
// and 4 ms after a step from 1 kHz to 4 kHz); without a change, the last
// `window` seconds of the run (the plot's waveform window).
GtkwaveView gtkwave_view(const std::vector<FrequencyChange>& changes, double end, double window);

// The text of the save file; dump is the VCD's path (made absolute, as
// GTKWave writes it), scope the VcdWriter's module.
std::string gtkwave_save_file(const std::filesystem::path& dump, const std::vector<WaveChannel>& channels,
                              const std::string& scope, const std::vector<GtkwaveGroup>& groups = {},
                              const GtkwaveView& view = {});

}  // namespace outputs
