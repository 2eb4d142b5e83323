// A picture of a run for people, drawn by the tree's run_plot.py with
// matplotlib: the reference against PE10 and the DAC sine over a window at
// the end of the run, and K over the whole run with a second axis in hertz,
// the reference's changes and the lock times marked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "outputs/output_file.h"

namespace outputs {

struct PlotMark {
  double at = 0;      // seconds
  std::string label;  // "to 4000 Hz", "locked after 9.2 ms"
};

class RunPlot {
 public:
  RunPlot(double tick_rate, double window, std::string title);

  // One sample tick: its time, the level the tick read on PE15, PE10 after
  // it, the code it wrote to DAC1 and K after it.
  void add(double at, bool ref, bool pe10, std::uint16_t dac1, std::int32_t k) {
    ticks_.push_back(Tick{at, k, dac1, static_cast<std::uint8_t>(ref), static_cast<std::uint8_t>(pe10)});
  }
  void mark_change(PlotMark m) { changes_.push_back(std::move(m)); }
  void set_tick_rate(double hertz) { tick_rate_ = hertz; }
  void mark_lock(PlotMark m) { locks_.push_back(std::move(m)); }

  // What run_plot.py reads: a line of JSON, then the packed ticks.
  std::string program_input() const;
  // Runs the program (see find_helper_program), the picture going to png.
  void draw(const std::filesystem::path& program, OutputFile& png) const;

 private:
#pragma pack(push, 1)
  struct Tick {
    double t;
    std::int32_t k;
    std::uint16_t dac1;
    std::uint8_t ref, pe10;
  };
#pragma pack(pop)
  static_assert(sizeof(Tick) == 16, "run_plot.py reads 16-byte records");
  double tick_rate_, window_;
  std::string title_;
  std::vector<Tick> ticks_;
  std::vector<PlotMark> changes_, locks_;
};

// The waveform panel's default length: five periods of the reference
// (its last frequency), at least 20 ticks and at most 0.1 s; 4 ms without one.
double default_plot_window(std::optional<double> reference_hz, double tick_rate);

}  // namespace outputs
