#include "vboard/pin_activity.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace vboard {

namespace {
std::optional<PinName> pin_named(std::string_view text) {
  if (text.size() < 3 || (text[0] != 'P' && text[0] != 'p')) return std::nullopt;
  const char port = static_cast<char>(std::toupper(static_cast<unsigned char>(text[1])));
  unsigned pin = 16;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data() + 2, end, pin);
  if (r.ec != std::errc() || r.ptr != end || pin > 15 || kPortLetters.find(port) == std::string_view::npos)
    return std::nullopt;
  return PinName{port, pin};
}
}  // namespace

ParsedPins parse_pins(std::string_view item) {
  const auto bad = [&] {
    return ParsedPins{{}, fmt::format("'{}' is not a pin: P, a port (A to E, H) and 0 to 15, as PD12, or a range "
                                      "of one port, as PD12-PD15",
                                      item)};
  };
  const auto dash = item.find('-');
  const auto first = pin_named(item.substr(0, dash));
  if (!first) return bad();
  if (dash == std::string_view::npos) return {{*first}, {}};
  const auto last = pin_named(item.substr(dash + 1));
  if (!last || last->port != first->port || last->pin < first->pin) return bad();
  ParsedPins out;
  for (unsigned p = first->pin; p <= last->pin; ++p) out.pins.push_back({first->port, p});
  return out;
}

board::GpioPort& port_of(board::Stm32f407& chip, char letter) {
  switch (letter) {
    case 'A': return chip.gpioa;
    case 'B': return chip.gpiob;
    case 'C': return chip.gpioc;
    case 'D': return chip.gpiod;
    case 'E': return chip.gpioe;
    default: return chip.gpioh;
  }
}

PinActivity::PinActivity(Stm32f407Board& board) : board_(board) {
  for (const char letter : kPortLetters) {
    auto& pins = pins_[index(letter)];
    port_of(board.chip(), letter).pins().connect([&pins, &board](std::uint16_t before, std::uint16_t after) {
      const board::Nanoseconds at = board.time().nanoseconds();
      for (std::uint16_t changed = before ^ after; changed != 0; changed &= static_cast<std::uint16_t>(changed - 1)) {
        Pin& p = pins[static_cast<unsigned>(__builtin_ctz(changed))];
        if (p.edges++ == 0) p.first = at;
        p.last = at;
      }
    });
  }
}

std::string PinActivity::moved(std::size_t shown) const {
  std::vector<std::pair<PinName, std::uint64_t>> moved;
  for (const char letter : kPortLetters)
    for (unsigned n = 0; n < 16; ++n)
      if (const auto edges = pins_[index(letter)][n].edges; edges > 0) moved.push_back({{letter, n}, edges});
  std::stable_sort(moved.begin(), moved.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string out;
  for (std::size_t i = 0; i < moved.size() && i < shown; ++i)
    out += fmt::format("{}{} {}", i == 0 ? "" : ", ", moved[i].first.name(), moved[i].second);
  if (moved.size() > shown) out += fmt::format(", and {} more", moved.size() - shown);
  return out;
}

std::string PinActivity::describe(const PinName& p) const {
  const Pin& a = pin(p);
  const bool high = port_of(board_.chip(), p.port).level(p.pin);
  std::string out = fmt::format("{} {} edge{}", p.name(), a.edges, a.edges == 1 ? "" : "s");
  if (a.edges >= 3 && a.last.value > a.first.value) {
    const double apart = static_cast<double>(a.last.value - a.first.value) * 1e-9 / static_cast<double>(a.edges - 1);
    out += fmt::format(", one every {:.6f} ms ({:.1f} Hz) from the first to the last", apart * 1e3, 0.5 / apart);
  }
  return out + (high ? ", now high" : ", now low");
}

}  // namespace vboard
