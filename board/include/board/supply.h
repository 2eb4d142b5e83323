// The board's supply, the one value every part that depends on it reads:
// VDD, which on this board is also VDDA and VREF+ (the DAC's reference).
#pragma once

namespace board {

struct Supply {
  static constexpr double kDefaultVolts = 3.3;
  static constexpr unsigned kDacFullScale = 4095;  // a 12-bit code's largest value

  double volts = kDefaultVolts;

  // What one step of a 12-bit DAC code is in volts (the DAC puts out code / 4095 of VREF+).
  constexpr double dac_volts_per_code() const { return volts / kDacFullScale; }
};

}  // namespace board
