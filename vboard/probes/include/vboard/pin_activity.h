// Any pin of the chip by its name ("PD12"), lists of them as the command
// line gives them ("PD12,PD13,PA0", "PD12-PD15"), and what every pin did in
// a run: its edges, the first and the last, and its level now. The board's
// ports are A to E and H, as the 100-pin chip has them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/units.h"
#include "vboard/stm32f407_board.h"

namespace vboard {

struct PinName {
  char port = 'A';
  unsigned pin = 0;
  std::string name() const { return std::string("P") + port + std::to_string(pin); }
  bool operator==(const PinName&) const = default;
};

inline constexpr std::string_view kPortLetters = "ABCDEH";

// "PD12" or "PD12-PD15" (one port, rising) into pins; the error, one line, when malformed.
struct ParsedPins {
  std::vector<PinName> pins;
  std::string error;
};
ParsedPins parse_pins(std::string_view item);
board::GpioPort& port_of(board::Stm32f407& chip, char letter);

class PinActivity {
 public:
  struct Pin {
    std::uint64_t edges = 0;
    board::Nanoseconds first{}, last{};  // of the edges, when there are any
  };
  explicit PinActivity(Stm32f407Board& board);
  const Pin& pin(const PinName& p) const { return pins_[index(p.port)][p.pin]; }
  // The pins that moved, most edges first (ties by name): "PD12 200 edges, PE15 ...", at most `shown`.
  std::string moved(std::size_t shown) const;
  // One pin's line: "PD12 99 edges, one every 1.000000 ms (500.0 Hz) from the first to the last, now high".
  std::string describe(const PinName& p) const;

 private:
  static std::size_t index(char port) { return kPortLetters.find(port); }
  Stm32f407Board& board_;
  std::array<std::array<Pin, 16>, kPortLetters.size()> pins_{};
};

}  // namespace vboard
