// The two-channel 12-bit DAC: control, holding and output registers.
#pragma once

#include <cstdint>

#include "board/peripheral.h"
#include "board/signal.h"

namespace board {

class Dac final : public Peripheral {
 public:
  enum Offset : std::uint32_t {
    CR = 0x00, SWTRIGR = 0x04, DHR12R1 = 0x08, DHR12L1 = 0x0C, DHR8R1 = 0x10,
    DHR12R2 = 0x14, DHR12L2 = 0x18, DHR8R2 = 0x1C, DHR12RD = 0x20, DHR12LD = 0x24,
    DHR8RD = 0x28, DOR1 = 0x2C, DOR2 = 0x30, SR = 0x34,
  };

  std::string_view name() const override { return "DAC"; }
  void reset();  // a system reset: registers as after power-on, both outputs at code 0
  std::uint32_t read(std::uint32_t offset) override;
  // The right-aligned holding registers are served inline (the sample tick
  // writes both on every tick); the rest out of line.
  void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override {
    if (offset == DHR12R1) {
      hold(1, merge(dhr_[0], value, lanes));
    } else if (offset == DHR12R2) {
      hold(2, merge(dhr_[1], value, lanes));
    } else {
      write_other(offset, value, lanes);
    }
  }

  std::uint32_t cr() const { return cr_; }
  // Holding register of a channel (1 or 2): the 12-bit code last written.
  std::uint16_t holding(unsigned channel) const { return dhr_[channel - 1]; }
  // Output register: what the converter puts on the pin.
  std::uint16_t output(unsigned channel) const { return dor_[channel - 1]; }
  bool enabled(unsigned channel) const { return (cr_ >> (16 * (channel - 1))) & 1u; }

  // The code a channel (1 or 2) converts: what its pin carries.
  Signal<std::uint16_t>& output_line(unsigned channel) { return outputs_[channel - 1]; }

 private:
  static constexpr unsigned kTriggerEnable = 2;  // TEN1 in CR; TEN2 16 bits up

  void write_other(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes);
  // Only the low 12 bits of a right-aligned write exist; the bits above are reserved.
  void hold(unsigned channel, std::uint32_t code) {
    dhr_[channel - 1] = static_cast<std::uint16_t>(code & 0xFFFu);
    // Without a trigger the holding register moves to the output one bus clock
    // later; the model does it at once.
    if (((cr_ >> (16 * (channel - 1) + kTriggerEnable)) & 1u) == 0) convert(channel);
  }
  void convert(unsigned channel) {
    std::uint16_t& out = dor_[channel - 1];
    if (out == dhr_[channel - 1]) return;
    out = dhr_[channel - 1];
    outputs_[channel - 1].set(out);
  }

  std::uint32_t cr_ = 0;
  std::uint32_t sr_ = 0;
  std::uint16_t dhr_[2] = {0, 0};
  std::uint16_t dor_[2] = {0, 0};
  Signal<std::uint16_t> outputs_[2];
};

}  // namespace board
