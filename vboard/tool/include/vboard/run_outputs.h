// The files a run writes for people and other tools: the tick trace, the
// waveforms (VCD, sigrok session, GTKWave save file), the plot and the
// display picture, through outputs/'s one checked writer. All are opened
// when this is made, before the run (a bad path fails then and nothing is
// written), fed while it runs, and finished after it, each one saying so
// when the run was cut short.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/supply.h"
#include "control/change_log.h"
#include "outputs/output_file.h"
#include "outputs/run_plot.h"
#include "outputs/tick_csv.h"
#include "outputs/waveform.h"
#include "vboard/output_options.h"
#include "vboard/probes.h"
#include "vboard/stm32f407_board.h"

namespace vboard {

class RunOutputs {
 public:
  // Opens every output; throws outputs::OutputError (and cli::InputError
  // for --gtkw without a VCD file). supply: the board's, which the DAC
  // channels' volts follow.
  RunOutputs(const OutputPaths& paths, const board::Supply& supply);
  ~RunOutputs();

  // Feeds the waveforms from the board's lines.
  void watch(Stm32f407Board& board);
  // After each sample tick.
  void tick(const trace::TickRecord& r, Seconds at);
  bool on_standard_output() const;
  // The file opened for paths.streams[i].
  outputs::OutputFile* stream(std::size_t i) const { return streams_.at(i); }

  // What the run did to its reference, for the plot's marks and the GTKWave
  // view: its changes, their segments and the loop's answer to each.
  struct Changes {
    const std::vector<control::Change>& log;
    const std::vector<control::Segment>& segments;
    const std::vector<control::SegmentLock>& locks;
  };
  // Finishes every output at board time `end` (incomplete: why the run was
  // cut short, or empty) and returns the first write error ("" if none).
  std::string finish(double end, const std::string& incomplete, const SampleTicks& ticks,
                     const Stm32f407Board& board, const Changes& changes);
  // What a stop left unfinished (a FIFO whose reader takes nothing), one line each.
  const std::vector<std::string>& unfinished() const { return unfinished_; }

 private:
  OutputPaths paths_;
  std::vector<outputs::OutputFile> files_;
  std::array<outputs::OutputFile*, kOutputKinds.size()> file_{};  // by Output: the one asked for, opened
  outputs::OutputFile* file(Output o) const { return file_[static_cast<std::size_t>(o)]; }
  std::vector<outputs::OutputFile*> streams_;
  std::filesystem::path plot_program_;
  std::vector<outputs::WaveChannel> channels_;
  std::optional<outputs::CsvWriter> csv_;
  std::vector<std::unique_ptr<outputs::WaveformWriter>> waves_;
  std::optional<outputs::RunPlot> plot_;
  std::vector<std::string> unfinished_;
};

}  // namespace vboard
