// A GTKWave save file for a VcdWriter's dump: `gtkwave run.gtkw` opens the
// dump with every channel shown, logic channels as bits, an analog
// channel's wires joined again into one code drawn as an analog step trace
// (a DAC holds its value until the next write) a few rows high, and the
// channels listed in `group` under a collapsible heading.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "outputs/output_file.h"
#include "outputs/waveform.h"

namespace outputs {

struct GtkwaveGroup {
  std::string title;                 // "display bus"
  std::vector<std::string> channels; // names of channels shown under it, in its order
};

// The text of the save file; dump is the VCD's path (made absolute, as
// GTKWave writes it), scope the VcdWriter's module.
std::string gtkwave_save_file(const std::filesystem::path& dump, const std::vector<WaveChannel>& channels,
                              const std::string& scope, const std::vector<GtkwaveGroup>& groups = {});

}  // namespace outputs
