// A general-purpose I/O port: the registers as the reference manual defines
// them, inputs driven from outside, and the levels of its pins as a signal
// that the parts wired to the port listen to.
#pragma once

#include <cstdint>
#include <string>

#include "board/peripheral.h"
#include "board/signal.h"

namespace board {

class GpioPort final : public Peripheral {
 public:
  enum Offset : std::uint32_t {
    MODER = 0x00, OTYPER = 0x04, OSPEEDR = 0x08, PUPDR = 0x0C, IDR = 0x10,
    ODR = 0x14, BSRR = 0x18, LCKR = 0x1C, AFRL = 0x20, AFRH = 0x24,
  };
  enum class Mode : std::uint8_t { input = 0, output = 1, alternate = 2, analog = 3 };

  // Reset values differ per port (A and B carry the debug pins).
  explicit GpioPort(char letter);
  // A system reset: registers as after power-on; external sources keep driving their pins.
  void reset();

  std::string_view name() const override { return name_; }
  // The data registers are served inline, so that a register access the host
  // resolves at compile time costs a few instructions; the rest out of line.
  std::uint32_t read(std::uint32_t offset) override {
    if (offset == IDR) return pin_levels();
    if (offset == ODR) return odr_;
    return read_setting(offset);
  }
  void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override {
    if (offset == BSRR) {
      // Lanes not written carry no set or reset request; a set wins over a reset.
      const std::uint32_t request = value & lanes;
      set_odr(static_cast<std::uint16_t>((odr_ & ~(request >> 16)) | (request & 0xFFFFu)));
    } else if (offset == ODR) {
      set_odr(static_cast<std::uint16_t>(merge(odr_, value, lanes)));
    } else {
      write_setting(offset, value, lanes);
    }
  }

  // The outside world.
  void drive(unsigned pin, bool level) {  // an external source drives an input pin
    const auto bit = static_cast<std::uint16_t>(1u << pin);
    driven_mask_ |= bit;
    driven_levels_ = static_cast<std::uint16_t>(level ? (driven_levels_ | bit) : (driven_levels_ & ~bit));
    publish();
  }
  void release(unsigned pin);            // the source lets go; the pin floats or follows its pull
  bool level(unsigned pin) const { return (pin_levels() >> pin) & 1u; }
  std::uint16_t pin_levels() const {     // what IDR would read
    // Driven pins (output, alternate) show their latch; inputs show their source
    // or, with none, their pull (floating and pull-down read 0); analogue pins read 0.
    const std::uint16_t inputs_high =
        static_cast<std::uint16_t>((driven_mask_ & driven_levels_) | (~driven_mask_ & pullup_mask_));
    return static_cast<std::uint16_t>((odr_ & driven_pins_) | (inputs_high & input_pins_));
  }
  std::uint16_t odr() const { return odr_; }
  Mode mode(unsigned pin) const { return static_cast<Mode>((moder_ >> (2 * pin)) & 3u); }
  std::uint32_t moder() const { return moder_; }
  std::uint32_t pupdr() const { return pupdr_; }
  std::uint32_t otyper() const { return otyper_; }
  std::uint32_t ospeedr() const { return ospeedr_; }

  // The levels of the 16 pins (what IDR reads), changing whenever an output
  // write, a mode or pull change or an external source changes one of them.
  Signal<std::uint16_t>& pins() { return pins_; }

 private:
  std::uint32_t read_setting(std::uint32_t offset);
  void write_setting(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes);
  void set_odr(std::uint16_t value) {
    odr_ = value;
    publish();
  }
  void update_masks();
  void publish() { pins_.set(pin_levels()); }

  std::string name_;
  std::uint32_t moder_, otyper_ = 0, ospeedr_, pupdr_;
  std::uint16_t odr_ = 0;
  std::uint32_t lckr_ = 0;
  std::uint32_t afr_[2] = {0, 0};
  std::uint16_t driven_mask_ = 0;    // pins with an external source
  std::uint16_t driven_levels_ = 0;  // the levels those sources drive
  std::uint16_t driven_pins_ = 0, input_pins_ = 0, pullup_mask_ = 0;  // derived from MODER and PUPDR
  Signal<std::uint16_t> pins_;
};

}  // namespace board
