// Waveforms for logic analysers and wave viewers, independent of what made
// them: channels described by name, kind and unit, and changes fed in with
// their time in seconds from the start of the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace outputs {

enum class WaveKind { logic, analog };

struct WaveChannel {
  std::string name;                 // "PE15_ref": letters, digits and '_'
  WaveKind kind = WaveKind::logic;
  // Analog channels carry the code the hardware holds (a DAC's 12 bits) and
  // its meaning: value = code * unit_per_code, in `unit` ("V").
  unsigned bits = 1;
  double unit_per_code = 1;
  std::string unit;
  std::uint32_t initial = 0;        // the value at time 0
};

class WaveformWriter {
 public:
  virtual ~WaveformWriter() = default;
  // Channel `channel` (its index in the list the writer was made with) takes
  // `value` (0 or 1 for logic, the code for analog) at `at` seconds. Times
  // must not go backwards; a change to the value held is no change.
  virtual void change(std::size_t channel, std::uint32_t value, double at) = 0;
  // The record ends at `at` seconds; `incomplete`, when not empty, says in
  // one line why it was cut short. Everything goes out to the file (which
  // stays the caller's to close).
  virtual void finish(double at, std::string_view incomplete = {}) = 0;
};

// Checks a channel list: names unique and usable as identifiers, 1 to 32 bits
// for analog channels. Throws std::invalid_argument.
void check_channels(const std::vector<WaveChannel>& channels);

}  // namespace outputs
