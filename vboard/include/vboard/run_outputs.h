// The files a run writes for people and other tools: the tick trace, the
// waveforms (VCD, sigrok session, GTKWave save file), the plot and the
// display picture, through outputs/'s one checked writer. All are opened
// when this is made, before the run (a bad path fails then and nothing is
// written), fed while it runs, and finished after it, each one saying so
// when the run was cut short.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/supply.h"
#include "outputs/output_file.h"
#include "outputs/run_plot.h"
#include "outputs/waveform.h"
#include "trace/reference_signal.h"
#include "trace/step_locks.h"
#include "trace/tick_csv.h"
#include "vboard/probes.h"
#include "vboard/stm32f407_board.h"

namespace vboard {

// What the user asked for; an empty optional is an output not asked for (an
// empty path is one asked for, and refused).
struct OutputPaths {
  std::optional<std::string> csv, vcd, sr, gtkw, plot, lcd_png;
  std::uint64_t sr_rate = 10'000'000;
  double plot_window = 4e-3;
};

class RunOutputs {
 public:
  // Opens every output; throws outputs::OutputError (and trace::InputError
  // for --gtkw without a VCD file). signal is the reference, when it is a
  // wave: its changes are judged (trace::StepLocks) and marked on the plot.
  // supply: the board's, which the DAC channels' volts follow.
  RunOutputs(const OutputPaths& paths, const std::optional<trace::ReferenceSignal>& signal,
             const board::Supply& supply);
  ~RunOutputs();

  // Feeds the waveforms from the board's lines.
  void watch(Stm32f407Board& board);
  // After each sample tick; judge: the image has K and dK for the lock analysis.
  void tick(const trace::TickRecord& r, Seconds at, bool judge);
  bool on_standard_output() const;

  // The loop's answer to each change of the reference, once the run is over.
  std::vector<trace::StepLock> lock_answers();
  // Finishes every output at board time `end` (incomplete: why the run was
  // cut short, or empty) and returns the first write error ("" if none).
  std::string finish(double end, const std::string& incomplete, const SampleTicks& ticks,
                     const Stm32f407Board& board, const std::vector<trace::StepLock>& answers);
  // What a stop left unfinished (a FIFO whose reader takes nothing), one line each.
  const std::vector<std::string>& unfinished() const { return unfinished_; }

 private:
  OutputPaths paths_;
  std::optional<trace::ReferenceSignal> signal_;
  std::vector<outputs::OutputFile> files_;
  outputs::OutputFile *csv_file_ = nullptr, *vcd_file_ = nullptr, *sr_file_ = nullptr, *gtkw_file_ = nullptr,
                      *plot_file_ = nullptr, *lcd_file_ = nullptr;
  std::filesystem::path plot_program_;
  std::vector<outputs::WaveChannel> channels_;
  std::optional<trace::CsvWriter> csv_;
  std::vector<std::unique_ptr<outputs::WaveformWriter>> waves_;
  std::optional<outputs::RunPlot> plot_;
  std::optional<trace::SteppedSquareWave> ideal_;  // the wave without jitter and flips
  std::optional<trace::StepLocks> locks_;
  std::vector<std::string> unfinished_;
};

}  // namespace vboard
