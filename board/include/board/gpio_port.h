// A general-purpose I/O port: the registers as the reference manual defines
// them, inputs driven from outside, and the levels of its pins as a signal
// that the parts wired to the port listen to.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "board/peripheral.h"
#include "board/register_table.h"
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
  // Served by the table unrolled, inline, so that a register the host names
  // at a constant address folds to its row's own code.
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
  std::uint32_t peek(std::uint32_t offset) const override { return kRegisters.peek(*this, regs_, offset); }

  static constexpr std::uint32_t kSpan = AFRH + 4;
  static const RegisterRow<GpioPort> kRows[];
  static const RegisterTable<GpioPort, kSpan> kRegisters;

  // The outside world.
  void drive(unsigned pin, bool level) {  // an external source drives an input pin
    const auto bit = static_cast<std::uint16_t>(1u << pin);
    driven_mask_ |= bit;
    driven_levels_ = static_cast<std::uint16_t>(level ? (driven_levels_ | bit) : (driven_levels_ & ~bit));
    update_held();
    publish();
  }
  void release(unsigned pin);            // the source lets go; the pin floats or follows its pull
  // A peripheral output reaches the pin through alternate function af
  // (0 to 15): attached once when the chip is wired, it drives the pin
  // whenever MODER selects the alternate function and AFR selects af. A pin
  // in alternate-function mode whose selected function has no modelled
  // output shows its output latch.
  void attach_alternate(unsigned pin, unsigned af);
  void drive_alternate(unsigned pin, unsigned af, bool level) {
    const auto bit = static_cast<std::uint16_t>(1u << pin);
    af_levels_[af] = static_cast<std::uint16_t>(level ? (af_levels_[af] | bit) : (af_levels_[af] & ~bit));
    if ((af_pins_ & bit) == 0 || alternate_function(pin) != af) return;
    af_out_ = static_cast<std::uint16_t>(level ? (af_out_ | bit) : (af_out_ & ~bit));
    update_held();
    publish();
  }
  unsigned alternate_function(unsigned pin) const {
    return (regs_[pin < 8 ? AFRL : AFRH] >> (4 * (pin % 8))) & 0xFu;
  }
  bool level(unsigned pin) const { return (pin_levels() >> pin) & 1u; }
  std::uint16_t pin_levels() const { return pins_.value(); }  // what IDR reads
  std::uint16_t odr() const { return static_cast<std::uint16_t>(regs_[ODR]); }
  Mode mode(unsigned pin) const { return static_cast<Mode>((moder() >> (2 * pin)) & 3u); }
  std::uint32_t moder() const { return regs_[MODER]; }
  std::uint32_t pupdr() const { return regs_[PUPDR]; }
  std::uint32_t otyper() const { return regs_[OTYPER]; }
  std::uint32_t ospeedr() const { return regs_[OSPEEDR]; }

  // The levels of the 16 pins (what IDR reads), changing whenever an output
  // write, a mode or pull change or an external source changes one of them.
  Signal<std::uint16_t>& pins() { return pins_; }

 private:
  void update_masks();
  // What the latch does not decide: inputs from their source or, with none,
  // their pull (floating and pull-down read 0), and the alternate-function
  // pins from their peripheral.
  void update_held() {
    const std::uint16_t inputs_high =
        static_cast<std::uint16_t>((driven_mask_ & driven_levels_) | (~driven_mask_ & pullup_mask_));
    held_ = static_cast<std::uint16_t>((inputs_high & input_pins_) | (af_out_ & af_pins_));
  }
  // Every change of what the levels are made of publishes them, so the
  // signal always holds what IDR reads: the latch on output pins (and on
  // alternate-function pins without a modelled peripheral), the held levels
  // elsewhere; analogue pins read 0.
  void publish() { pins_.set(static_cast<std::uint16_t>((odr() & latched_pins_) | held_)); }

  std::string name_;
  RegisterFile<kSpan> regs_;
  std::uint16_t driven_mask_ = 0;    // pins with an external source
  std::uint16_t driven_levels_ = 0;  // the levels those sources drive
  std::uint16_t latched_pins_ = 0, input_pins_ = 0, pullup_mask_ = 0;  // derived from MODER, AFR and PUPDR
  std::uint16_t af_pins_ = 0, af_out_ = 0;  // pins a peripheral drives now, and its levels
  std::uint16_t held_ = 0;
  std::array<std::uint16_t, 16> af_attached_{}, af_levels_{};  // by alternate function: pins with an output, levels
  Signal<std::uint16_t> pins_;
};

// In the header, so that the host's direct path sees the rows it folds.
// Reset values are port E's (all inputs, no pulls); the constructor sets A's
// and B's. The lock sequence is not modelled: LCKR only stores.
inline constexpr RegisterRow<GpioPort> GpioPort::kRows[] = {
    {.name = "MODER",
     .offset = MODER,
     .fields = {{.name = "MODER", .width = 2, .count = 16}},
     .written = [](GpioPort& p, Written) { p.update_masks(); }},
    {.name = "OTYPER", .offset = OTYPER, .fields = {{.name = "OT", .count = 16}}},
    {.name = "OSPEEDR", .offset = OSPEEDR, .fields = {{.name = "OSPEEDR", .width = 2, .count = 16}}},
    {.name = "PUPDR",
     .offset = PUPDR,
     .fields = {{.name = "PUPDR", .width = 2, .count = 16}},
     .written = [](GpioPort& p, Written) { p.update_masks(); }},
    {.name = "IDR",
     .offset = IDR,
     .access = Access::read_only,
     .fields = {{.name = "IDR", .count = 16}},
     .read = [](const GpioPort& p, std::uint32_t, std::uint32_t) -> std::uint32_t { return p.pin_levels(); }},
    {.name = "ODR",
     .offset = ODR,
     .fields = {{.name = "ODR", .count = 16}},
     .written = [](GpioPort& p, Written) { p.publish(); }},
    // Stores nothing: the bits written are set and reset requests on ODR.
    // Lanes not written carry none; a set wins over a reset.
    {.name = "BSRR",
     .offset = BSRR,
     .access = Access::write_only,
     .fields = {{.name = "BS", .count = 16}, {.name = "BR", .lsb = 16, .count = 16}},
     .written =
         [](GpioPort& p, Written w) {
           p.regs_[ODR] = (p.regs_[ODR] & ~(w.data >> 16)) | (w.data & 0xFFFFu);
           p.publish();
         }},
    {.name = "LCKR", .offset = LCKR, .fields = {{.name = "LCK", .count = 16}, {.name = "LCKK", .lsb = 16}}},
    {.name = "AFRL",
     .offset = AFRL,
     .fields = {{.name = "AFRL", .width = 4, .count = 8}},
     .written = [](GpioPort& p, Written) { p.update_masks(); }},
    {.name = "AFRH",
     .offset = AFRH,
     .fields = {{.name = "AFRH", .width = 4, .count = 8, .first = 8}},
     .written = [](GpioPort& p, Written) { p.update_masks(); }},
};
inline constexpr RegisterTable<GpioPort, GpioPort::kSpan> GpioPort::kRegisters{GpioPort::kRows};

[[gnu::always_inline]] inline std::uint32_t GpioPort::read(std::uint32_t offset) {
  return unrolled_read<kRegisters>(*this, regs_, offset);
}
[[gnu::always_inline]] inline void GpioPort::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
  unrolled_write<kRegisters>(*this, regs_, offset, value, lanes);
}

}  // namespace board
