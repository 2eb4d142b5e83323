// A host board with the display bus watched: every change of port D's
// outputs is recorded (with the wait passes so far) and still reaches the
// board's display controller model.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "board/hd44780.h"
#include "hostboard/firmware.h"
#include "hostboard/host_board.h"

namespace display_test {

constexpr std::uint16_t kData = 0x000F, kE = 0x0040, kRs = 0x0080, kBus = kData | kE | kRs;

struct Strobe {
  bool rs;
  std::uint8_t nibble;
  bool operator==(const Strobe&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Strobe& s) {
  return os << (s.rs ? "RS1:" : "RS0:") << std::hex << int{s.nibble} << std::dec;
}

struct Byte {
  bool rs;
  std::uint8_t value;
  bool operator==(const Byte&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Byte& b) {
  return os << (b.rs ? "RS1:" : "RS0:") << std::hex << int{b.value} << std::dec;
}

struct OutputChange {
  std::uint16_t before, after;
  std::uint64_t passes;  // wait passes when it happened
};

class DisplayBus {
 public:
  DisplayBus() {
    firmware::power_on_reset();
    auto& port = board_.chip().gpiod;
    port.on_output_change([this, &port](std::uint16_t before, std::uint16_t after) {
      changes_.push_back({before, after, board_.wait_passes()});
      if ((before & kE) && !(after & kE)) strobes_.push_back({(before & kRs) != 0, static_cast<std::uint8_t>(before & kData)});
      board_.chip().lcd.pins(port.pin_levels());
    });
  }

  hostboard::HostBoard& host() { return board_; }
  board::Hd44780& lcd() { return board_.chip().lcd; }
  std::uint16_t odr() { return board_.chip().gpiod.odr(); }

  const std::vector<Strobe>& strobes() const { return strobes_; }
  const std::vector<OutputChange>& changes() const { return changes_; }
  void forget() {
    strobes_.clear();
    changes_.clear();
  }

  // The strobes as bytes: pairs of nibbles, high first, with the RS of the pair.
  std::vector<Byte> bytes() const {
    std::vector<Byte> out;
    for (std::size_t i = 0; i + 1 < strobes_.size(); i += 2)
      out.push_back({strobes_[i].rs, static_cast<std::uint8_t>((strobes_[i].nibble << 4) | strobes_[i + 1].nibble)});
    return out;
  }

  // The characters sent (RS high), in order.
  std::string text() const {
    std::string s;
    for (const auto& b : bytes())
      if (b.rs) s.push_back(static_cast<char>(b.value));
    return s;
  }

  // Board time for the controller model: the wait passes at a fixed cost
  // each, after a start-up offset (what ran before the display was touched).
  void clock_by_passes(std::uint64_t cycles_per_pass, board::Cycles offset, board::Hertz core) {
    lcd().set_clock({[this, cycles_per_pass, offset] { return offset + board::Cycles{board_.wait_passes() * cycles_per_pass}; },
                     core});
  }

 private:
  hostboard::HostBoard board_;
  std::vector<Strobe> strobes_;
  std::vector<OutputChange> changes_;
};

}  // namespace display_test
