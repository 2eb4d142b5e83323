#include "board/gpio_port.h"

namespace board {

namespace {
struct ResetValues {
  std::uint32_t moder, ospeedr, pupdr;
};
constexpr ResetValues reset_values(char letter) {
  switch (letter) {
    case 'A': return {0xA8000000u, 0x00000000u, 0x64000000u};
    case 'B': return {0x00000280u, 0x000000C0u, 0x00000100u};
    default: return {0u, 0u, 0u};
  }
}
}  // namespace

GpioPort::GpioPort(char letter)
    : name_(std::string("GPIO") + letter),
      moder_(reset_values(letter).moder),
      ospeedr_(reset_values(letter).ospeedr),
      pupdr_(reset_values(letter).pupdr),
      pins_(0) {
  update_masks();
  publish();
}

std::uint16_t GpioPort::pin_levels() const {
  // Driven pins (output, alternate) show their latch; inputs show their source
  // or, with none, their pull (floating and pull-down read 0); analogue pins read 0.
  const std::uint16_t inputs_high =
      static_cast<std::uint16_t>((driven_mask_ & driven_levels_) | (~driven_mask_ & pullup_mask_));
  return static_cast<std::uint16_t>((odr_ & driven_pins_) | (inputs_high & input_pins_));
}

void GpioPort::update_masks() {
  driven_pins_ = input_pins_ = pullup_mask_ = 0;
  for (unsigned pin = 0; pin < 16; ++pin) {
    const auto bit = static_cast<std::uint16_t>(1u << pin);
    const Mode m = mode(pin);
    if (m == Mode::output || m == Mode::alternate) driven_pins_ |= bit;  // no alternate functions are modelled
    if (m == Mode::input) input_pins_ |= bit;
    if (((pupdr_ >> (2 * pin)) & 3u) == 1u) pullup_mask_ |= bit;
  }
  publish();
}

void GpioPort::drive(unsigned pin, bool level) {
  const auto bit = static_cast<std::uint16_t>(1u << pin);
  driven_mask_ |= bit;
  driven_levels_ = level ? (driven_levels_ | bit) : (driven_levels_ & ~bit);
  publish();
}

void GpioPort::release(unsigned pin) {
  driven_mask_ &= static_cast<std::uint16_t>(~(1u << pin));
  publish();
}

void GpioPort::set_odr(std::uint16_t value) {
  odr_ = value;
  publish();
}

std::uint32_t GpioPort::read(std::uint32_t offset) {
  switch (offset) {
    case MODER: return moder_;
    case OTYPER: return otyper_;
    case OSPEEDR: return ospeedr_;
    case PUPDR: return pupdr_;
    case IDR: return pin_levels();
    case ODR: return odr_;
    case BSRR: return 0;  // write-only; reads as 0
    case LCKR: return lckr_;
    case AFRL: return afr_[0];
    case AFRH: return afr_[1];
    default: unmodelled(offset);
  }
}

void GpioPort::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
  switch (offset) {
    case MODER: moder_ = merge(moder_, value, lanes); update_masks(); break;
    case OTYPER: otyper_ = merge(otyper_, value, lanes) & 0xFFFFu; break;
    case OSPEEDR: ospeedr_ = merge(ospeedr_, value, lanes); break;
    case PUPDR: pupdr_ = merge(pupdr_, value, lanes); update_masks(); break;
    case IDR: break;  // read-only
    case ODR: set_odr(static_cast<std::uint16_t>(merge(odr_, value, lanes))); break;
    case BSRR: {
      // Lanes not written carry no set or reset request; a set wins over a reset.
      const std::uint32_t request = value & lanes;
      const auto set = static_cast<std::uint16_t>(request);
      const auto reset = static_cast<std::uint16_t>(request >> 16);
      set_odr(static_cast<std::uint16_t>((odr_ & ~reset) | set));
      break;
    }
    case LCKR: lckr_ = merge(lckr_, value, lanes); break;  // the lock sequence is not modelled
    case AFRL: afr_[0] = merge(afr_[0], value, lanes); break;
    case AFRH: afr_[1] = merge(afr_[1], value, lanes); break;
    default: unmodelled(offset);
  }
}

}  // namespace board
