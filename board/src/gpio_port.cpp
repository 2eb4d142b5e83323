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

void GpioPort::reset() {
  const ResetValues r = reset_values(name_.back());
  moder_ = r.moder;
  ospeedr_ = r.ospeedr;
  pupdr_ = r.pupdr;
  otyper_ = lckr_ = 0;
  afr_[0] = afr_[1] = 0;
  odr_ = 0;
  update_masks();
  publish();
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

void GpioPort::release(unsigned pin) {
  driven_mask_ &= static_cast<std::uint16_t>(~(1u << pin));
  publish();
}

std::uint32_t GpioPort::read_setting(std::uint32_t offset) {
  switch (offset) {
    case MODER: return moder_;
    case OTYPER: return otyper_;
    case OSPEEDR: return ospeedr_;
    case PUPDR: return pupdr_;
    case BSRR: return 0;  // write-only; reads as 0
    case LCKR: return lckr_;
    case AFRL: return afr_[0];
    case AFRH: return afr_[1];
    default: unmodelled(offset);
  }
}

void GpioPort::write_setting(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
  switch (offset) {
    case MODER: moder_ = merge(moder_, value, lanes); update_masks(); break;
    case OTYPER: otyper_ = merge(otyper_, value, lanes) & 0xFFFFu; break;
    case OSPEEDR: ospeedr_ = merge(ospeedr_, value, lanes); break;
    case PUPDR: pupdr_ = merge(pupdr_, value, lanes); update_masks(); break;
    case IDR: break;  // read-only; ODR and BSRR are written by the inline write()
    case LCKR: lckr_ = merge(lckr_, value, lanes); break;  // the lock sequence is not modelled
    case AFRL: afr_[0] = merge(afr_[0], value, lanes); break;
    case AFRH: afr_[1] = merge(afr_[1], value, lanes); break;
    default: unmodelled(offset);
  }
}

}  // namespace board
