#include "board/gpio_port.h"

namespace board {

namespace {
struct ResetValues {
  std::uint32_t moder, ospeedr, pupdr;
};
// A's and B's debug pins come out of reset in their alternate function.
constexpr ResetValues reset_values(char letter) {
  switch (letter) {
    case 'A': return {0xA8000000u, 0x00000000u, 0x64000000u};
    case 'B': return {0x00000280u, 0x000000C0u, 0x00000100u};
    default: return {0u, 0u, 0u};
  }
}
}  // namespace

GpioPort::GpioPort(char letter) : name_(std::string("GPIO") + letter), pins_(0) { reset(); }

void GpioPort::reset() {
  kRegisters.reset(regs_);
  const ResetValues r = reset_values(name_.back());
  regs_[MODER] = r.moder;
  regs_[OSPEEDR] = r.ospeedr;
  regs_[PUPDR] = r.pupdr;
  update_masks();
}

void GpioPort::update_masks() {
  latched_pins_ = input_pins_ = pullup_mask_ = af_pins_ = af_out_ = 0;
  for (unsigned pin = 0; pin < 16; ++pin) {
    const auto bit = static_cast<std::uint16_t>(1u << pin);
    const Mode m = mode(pin);
    if (m == Mode::alternate) {
      const unsigned af = alternate_function(pin);
      if (af_attached_[af] & bit) {
        af_pins_ |= bit;
        af_out_ |= af_levels_[af] & bit;
      } else {
        latched_pins_ |= bit;
      }
    }
    if (m == Mode::output) latched_pins_ |= bit;
    if (m == Mode::input) input_pins_ |= bit;
    if (((pupdr() >> (2 * pin)) & 3u) == 1u) pullup_mask_ |= bit;
  }
  update_held();
  publish();
}

void GpioPort::attach_alternate(unsigned pin, unsigned af) {
  af_attached_[af & 0xFu] |= static_cast<std::uint16_t>(1u << pin);
  if (mode(pin) == Mode::alternate && alternate_function(pin) == (af & 0xFu)) update_masks();
}

void GpioPort::release(unsigned pin) {
  driven_mask_ &= static_cast<std::uint16_t>(~(1u << pin));
  update_held();
  publish();
}

}  // namespace board
