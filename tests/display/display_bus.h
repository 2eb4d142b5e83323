// A host board with the display bus watched: every change of port D's pins
// is recorded (with the wait passes so far), beside the board's display
// controller model, which is wired to the same pins.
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
    // Every pin of port D an output, so that each change of the output
    // register shows on the pins (the driver's own set-up leaves the display
    // pins so; the tests call it or not).
    board_.chip().gpiod.write(board::GpioPort::MODER, 0x55555555u, 0xFFFFFFFFu);
    board_.chip().gpiod.pins().connect([this](std::uint16_t before, std::uint16_t after) {
      changes_.push_back({before, after, board_.wait_passes()});
      if ((before & kE) && !(after & kE)) strobes_.push_back({(before & kRs) != 0, static_cast<std::uint8_t>(before & kData)});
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

  // Time for the controller model: the wait passes at a fixed cost in core
  // cycles each, at a core clock, after a start-up offset (what ran before
  // the display was touched).
  void clock_by_passes(std::uint64_t cycles_per_pass, board::Nanoseconds offset, board::Hertz core) {
    lcd().set_clock([this, cycles_per_pass, offset, core] {
      return offset + board::Nanoseconds{board_.wait_passes() * cycles_per_pass * 1'000'000'000u / core.value};
    });
  }

 private:
  hostboard::HostBoard board_;
  std::vector<Strobe> strobes_;
  std::vector<OutputChange> changes_;
};

}  // namespace display_test
