#include "board/hd44780.h"

#include <fmt/format.h>

namespace board {

namespace {
constexpr std::uint8_t space = 0x20;
}  // namespace

const char* to_string(Hd44780::Diagnostic::Kind kind) {
  using Kind = Hd44780::Diagnostic::Kind;
  switch (kind) {
    case Kind::not_initialised: return "not-initialised";
    case Kind::unsupported: return "unsupported";
    case Kind::busy: return "busy";
    case Kind::enable_timing: return "enable-timing";
    case Kind::setup_hold: return "setup-hold";
  }
  return "?";
}

Hd44780::Hd44780() : Hd44780(Options{}) {}

Hd44780::Hd44780(Options options) : options_(options) { power_on(); }

void Hd44780::connect(Signal<std::uint16_t>& levels) {
  levels.connect([this](std::uint16_t, std::uint16_t after) { pins(after); });
  pins(levels.value());
}

void Hd44780::set_clock(Clock clock) {
  clock_ = std::move(clock);
  // The power-on reset is counted from time zero of the clock.
  if (waiting_for_ == Wait::power_up) ready_at_ = clock_ ? Time(Nanoseconds{options_.timing.power_up}) : std::nullopt;
}

void Hd44780::power_on() {
  // The internal reset: display cleared, 8-bit interface, one line, 5x8 dots,
  // display off, increment without shift.
  ram_.fill(space);
  address_ = 0;
  interface_ = options_.start_interface;
  phase_ = options_.start_phase;
  high_nibble_ = 0;
  display_on_ = cursor_on_ = blink_on_ = false;
  two_lines_ = large_font_ = false;
  increment_ = true;
  shift_on_entry_ = false;
  character_generator_ = false;
  shift_ = 0;
  init_function_sets_ = 0;
  init_waits_apply_ = options_.start_interface == Interface::eight_bit;
  waiting_for_ = Wait::power_up;
  executing_ = "the power-on reset";
  ready_at_ = clock_ ? Time(Nanoseconds{options_.timing.power_up}) : std::nullopt;
}

Hd44780::Time Hd44780::now() const {
  if (!clock_) return std::nullopt;
  return clock_();
}

void Hd44780::flag(Diagnostic::Kind kind, std::string message, Time at) {
  ++diagnostics_total_;
  if (diagnostics_.size() < max_diagnostics) diagnostics_.push_back({kind, std::move(message), at});
}

void Hd44780::pins(std::uint16_t levels) {
  const Wiring& w = options_.wiring;
  const bool enable = (levels >> w.enable) & 1u;
  const bool rs = (levels >> w.register_select) & 1u;
  const auto nibble = static_cast<std::uint8_t>((levels >> w.data) & 0xFu);
  const auto at = now();

  if (enable_ && (rs != rs_ || nibble != nibble_)) {
    flag(Diagnostic::Kind::setup_hold,
         fmt::format("{} changed while E was high (RS {}->{}, data {:X}->{:X})",
                     rs != rs_ ? "RS" : "data", int{rs_}, int{rs}, nibble_, nibble),
         at);
  }
  if (!enable_ && enable) {
    if (at && rose_at_ && *at - *rose_at_ < Nanoseconds{options_.timing.enable_cycle}) {
      flag(Diagnostic::Kind::enable_timing,
           fmt::format("E cycle of {:.3f} us; the controller needs {} ns", microseconds(*at - *rose_at_),
                       options_.timing.enable_cycle),
           at);
    }
    rose_at_ = at;
  } else if (enable_ && !enable) {
    if (at && rose_at_ && *at - *rose_at_ < Nanoseconds{options_.timing.enable_high}) {
      flag(Diagnostic::Kind::enable_timing,
           fmt::format("E high for {:.3f} us; the controller needs {} ns", microseconds(*at - *rose_at_),
                       options_.timing.enable_high),
           at);
    }
    // The controller latches what was on the lines while E was high.
    strobe(rs_, nibble_, at);
  }
  enable_ = enable;
  rs_ = rs;
  nibble_ = nibble;
}

void Hd44780::strobe(bool rs, std::uint8_t nibble, Time at) {
  ++strobes_;
  if (at && ready_at_ && *at < *ready_at_) {
    const double early = microseconds(*ready_at_ - *at);
    switch (waiting_for_) {
      case Wait::power_up:
        flag(Diagnostic::Kind::not_initialised,
             fmt::format("strobe {:.1f} us after power-on; the internal reset takes {} us", microseconds(*at),
                         options_.timing.power_up / 1000),
             at);
        break;
      case Wait::initialisation:
        flag(Diagnostic::Kind::not_initialised,
             fmt::format("strobe {:.1f} us too early after {}", early, executing_), at);
        break;
      case Wait::instruction:
        flag(Diagnostic::Kind::busy, fmt::format("strobe while {} still executes ({:.1f} us left)", executing_, early),
             at);
        break;
    }
    return;  // not accepted
  }

  if (interface_ == Interface::eight_bit) {
    // Only DB4-DB7 are wired, so the low half of an 8-bit transfer is
    // undefined; only a function set (whose low bits the initialisation
    // leaves open) means something here.
    const auto value = static_cast<std::uint8_t>(nibble << 4);
    if (rs || (value & 0xE0u) != 0x20u) {
      flag(Diagnostic::Kind::not_initialised,
           fmt::format("{} nibble {:X} on the 8-bit interface before the switch to 4 bits", rs ? "data" : "instruction",
                       nibble),
           at);
      return;
    }
    execute(false, value, at);
    return;
  }

  if (phase_ == Phase::high) {
    high_nibble_ = nibble;
    phase_ = Phase::low;
    return;
  }
  phase_ = Phase::high;
  execute(rs, static_cast<std::uint8_t>((high_nibble_ << 4) | nibble), at);
}

void Hd44780::execute(bool rs, std::uint8_t value, Time at) {
  if (rs) {
    write_data(value);
    busy_for(options_.timing.instruction, Wait::instruction, at);
    executing_ = fmt::format("the write of 0x{:02X}", value);
  } else {
    instruction(value, at);
  }
  if (transfer_observer_) transfer_observer_({rs, value});
}

void Hd44780::busy_for(std::uint64_t nanoseconds, Wait wait, Time at) {
  waiting_for_ = wait;
  ready_at_ = at ? Time(*at + Nanoseconds{nanoseconds}) : std::nullopt;
}

bool Hd44780::exists(std::uint8_t address) const {
  return two_lines_ ? (address <= 0x27u || (address >= 0x40u && address <= 0x67u)) : address <= 0x4Fu;
}

std::uint8_t Hd44780::step(std::uint8_t address, bool up) const {
  if (two_lines_) {
    if (up) {
      if (address == 0x27u) return 0x40u;
      if (address == 0x67u) return 0x00u;
    } else {
      if (address == 0x40u) return 0x27u;
      if (address == 0x00u) return 0x67u;
    }
  } else {
    if (up && address == 0x4Fu) return 0x00u;
    if (!up && address == 0x00u) return 0x4Fu;
  }
  return static_cast<std::uint8_t>((up ? address + 1u : address - 1u) & 0x7Fu);
}

void Hd44780::write_data(std::uint8_t code) {
  if (character_generator_) {
    flag(Diagnostic::Kind::unsupported, fmt::format("write of 0x{:02X} to character-generator RAM", code), now());
    return;
  }
  if (exists(address_)) {
    ram_[address_] = code;
  } else {
    flag(Diagnostic::Kind::unsupported, fmt::format("write of 0x{:02X} to DDRAM address 0x{:02X}, which does not exist",
                                                    code, address_),
         now());
  }
  address_ = step(address_, increment_);
  if (shift_on_entry_) {
    const unsigned length = two_lines_ ? 40u : 80u;
    shift_ = (shift_ + (increment_ ? 1u : length - 1u)) % length;
  }
}

void Hd44780::instruction(std::uint8_t code, Time at) {
  const Timing& t = options_.timing;
  const bool eight_bit_function_set = interface_ == Interface::eight_bit && (code & 0xE0u) == 0x20u;
  if (!eight_bit_function_set) init_waits_apply_ = false;

  std::uint64_t takes = t.instruction;
  Wait wait = Wait::instruction;
  if (code & 0x80u) {
    const auto address = static_cast<std::uint8_t>(code & 0x7Fu);
    character_generator_ = false;
    address_ = address;
    if (!exists(address))
      flag(Diagnostic::Kind::unsupported,
           fmt::format("DDRAM address 0x{:02X} does not exist in {}-line mode", address, two_lines_ ? "two" : "one"), at);
    executing_ = fmt::format("set DDRAM address 0x{:02X}", address);
  } else if (code & 0x40u) {
    // The character generator is not modelled: the shapes are the ROM's.
    character_generator_ = true;
    flag(Diagnostic::Kind::unsupported, fmt::format("set CGRAM address (0x{:02X})", code), at);
    executing_ = "set CGRAM address";
  } else if (code & 0x20u) {
    if (code & 0x10u) {
      interface_ = Interface::eight_bit;
    } else if (interface_ == Interface::eight_bit) {
      interface_ = Interface::four_bit;
      phase_ = Phase::high;
    }
    two_lines_ = code & 0x08u;
    large_font_ = code & 0x04u;
    if (eight_bit_function_set && init_waits_apply_ && init_function_sets_ < 2) {
      // Initialisation by instruction: the controller may have been anywhere,
      // so the first two function sets need the long waits.
      takes = init_function_sets_ == 0 ? t.first_function_set : t.second_function_set;
      wait = Wait::initialisation;
      executing_ = init_function_sets_ == 0 ? "the first function set" : "the second function set";
      ++init_function_sets_;
    } else {
      executing_ = fmt::format("function set 0x{:02X}", code);
    }
  } else if (code & 0x10u) {
    const bool display = code & 0x08u, right = code & 0x04u;
    if (display) {
      const unsigned length = two_lines_ ? 40u : 80u;
      shift_ = (shift_ + (right ? length - 1u : 1u)) % length;
    } else {
      address_ = step(address_, right);
    }
    executing_ = "cursor or display shift";
  } else if (code & 0x08u) {
    display_on_ = code & 0x04u;
    cursor_on_ = code & 0x02u;
    blink_on_ = code & 0x01u;
    executing_ = "display on/off control";
  } else if (code & 0x04u) {
    increment_ = code & 0x02u;
    shift_on_entry_ = code & 0x01u;
    executing_ = "entry mode set";
  } else if (code & 0x02u) {
    address_ = 0;
    shift_ = 0;
    character_generator_ = false;
    takes = t.clear_or_home;
    executing_ = "return home";
  } else if (code & 0x01u) {
    ram_.fill(space);
    address_ = 0;
    shift_ = 0;
    increment_ = true;
    character_generator_ = false;
    takes = t.clear_or_home;
    executing_ = "clear display";
  } else {
    flag(Diagnostic::Kind::unsupported, "instruction 0x00 does not exist", at);
    executing_ = "instruction 0x00";
  }
  busy_for(takes, wait, at);
}

std::string Hd44780::line(unsigned row) const {
  std::string text(columns, ' ');
  for (unsigned i = 0; i < columns; ++i) {
    unsigned address;
    if (two_lines_ || row == 1) {
      address = (row == 1 ? 0x40u : 0x00u) + (shift_ + i) % 40u;
    } else {
      address = (shift_ + i) % 80u;
    }
    text[i] = static_cast<char>(ram_[address]);
  }
  return text;
}

std::array<std::string, 2> Hd44780::shown() const {
  const std::string blank(columns, ' ');
  if (!display_on_) return {blank, blank};
  return {line(0), two_lines_ ? line(1) : blank};
}

}  // namespace board
