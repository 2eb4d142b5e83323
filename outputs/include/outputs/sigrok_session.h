// A sigrok session file (srzip, format version 2) that PulseView and
// sigrok-cli open directly: logic channels packed into one sample word,
// analog channels as 32-bit floats in their unit (sigrok shows volts).
// Sampling is what a logic analyser does: sample n holds each channel's
// value at n / rate seconds, so a pulse shorter than the sample period
// between two samples is not seen. The members go out 4 MiB of samples at a
// time, so memory stays bounded however long the run. A record cut short
// says so in the metadata's [global] section ("comment=incomplete: ...").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outputs/output_file.h"
#include "outputs/waveform.h"

namespace outputs {

class ZipArchive;

class SigrokSessionWriter final : public WaveformWriter {
 public:
  // Up to 64 logic channels; rate in samples a second.
  SigrokSessionWriter(OutputFile& out, std::vector<WaveChannel> channels, std::uint64_t rate);
  ~SigrokSessionWriter() override;

  void change(std::size_t channel, std::uint32_t value, double at) override;
  void finish(double at, std::string_view incomplete = {}) override;

  std::uint64_t samples() const { return samples_; }
  static constexpr std::size_t kChunkBytes = std::size_t{4} << 20;

 private:
  void fill_to(std::uint64_t sample);  // repeats the present values up to (not including) sample
  void put_logic(std::uint64_t count);
  void put_analog(std::size_t analog, std::uint64_t count);

  std::unique_ptr<ZipArchive> zip_;
  std::vector<WaveChannel> channels_;
  std::uint64_t rate_;
  std::vector<int> logic_bit_, analog_index_;  // per channel: its bit in the word, or its analog slot (-1: none)
  std::size_t logic_count_ = 0;
  unsigned unitsize_ = 1;
  std::uint64_t word_ = 0;
  std::vector<float> analog_;
  std::string logic_chunk_;
  std::vector<std::string> analog_chunks_;
  unsigned logic_chunks_ = 0;
  std::vector<unsigned> analog_chunk_count_;
  std::uint64_t samples_ = 0;
};

}  // namespace outputs
