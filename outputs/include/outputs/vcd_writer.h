// A value change dump, at 1 ns, that GTKWave reads and that Debian's sigrok
// (libsigrok 0.5.2, so PulseView and sigrok-cli) reads to its end: that
// reader takes only 1-bit variables and stops at the first wider one, so an
// analog channel's code is written as one wire a bit, NAME [b] from the most
// significant bit down (GTKWave joins them again through the save file that
// gtkwave_save.h writes). A record cut short ends with
//   $comment incomplete: <why> $end
#pragma once

#include <string>
#include <vector>

#include "outputs/output_file.h"
#include "outputs/waveform.h"

namespace outputs {

class VcdWriter final : public WaveformWriter {
 public:
  // Writes the header; out stays the caller's. scope names the module the
  // variables sit in ("stm32f407"), tool the $version line.
  VcdWriter(OutputFile& out, std::vector<WaveChannel> channels, std::string scope, std::string tool);

  void change(std::size_t channel, std::uint32_t value, double at) override;
  void finish(double at, std::string_view incomplete = {}) override;

  // The identifier of a channel's wire (bit b of an analog channel).
  const std::string& id(std::size_t channel, unsigned bit = 0) const { return ids_[first_id_[channel] + bit]; }

 private:
  void stamp(double at);

  OutputFile& out_;
  std::vector<WaveChannel> channels_;
  std::vector<std::uint32_t> values_;
  std::vector<std::size_t> first_id_;
  std::vector<std::string> ids_;
  std::uint64_t now_ = 0;  // nanoseconds of the last stamp
};

}  // namespace outputs
