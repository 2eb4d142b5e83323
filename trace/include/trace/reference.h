// Reference levels for PE15, one a sample tick.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "trace/decimal.h"

namespace trace {

// A problem with the user's input, worded for a one-line error message.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Levels read from a file of '0' and '1' characters, one a tick; whitespace is
// ignored. Throws InputError for an unreadable file or any other character.
std::vector<std::uint8_t> read_ref_bits(const std::filesystem::path& file);

// A square wave of frequency F sampled at the true tick rate (84 MHz / 841):
// high at tick t when frac((t - 1) * F * 841 / 84e6) < D, in exact integers.
class SquareWave {
 public:
  SquareWave(Decimal hertz, Decimal duty);
  bool next();  // the level for the next tick, from tick 1

 private:
  unsigned __int128 step_, modulus_, threshold_scale_, threshold_;
  unsigned __int128 phase_ = 0;  // (t - 1) * F * 841, modulo 84e6 in F's units
};

}  // namespace trace
