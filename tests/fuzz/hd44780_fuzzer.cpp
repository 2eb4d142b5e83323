// The LCD controller model fed random sequences of its bus pins.
//
// Input: one byte of set-up, then two bytes a step.
//   set-up  bit 0: start on the 4-bit interface (a processor reset without a
//           power cycle), bit 1: expecting the low nibble, bit 2: no clock
//           (timing checks off)
//   step    levels: bits 0-3 DB4-DB7 (PD0-PD3), bit 4 E (PD6), bit 5 RS (PD7),
//           bits 6-7 PD4 and PD5, which the module is not wired to;
//           delay before the levels: (bits 0-4) x 10^(bits 5-7) ns, so
//           strobes of a few hundred ns and waits of milliseconds both occur.
// Time only moves forward. Two controllers see the same bus, one of them
// with the unwired pins of port D moving as well: they must agree. Each must
// count every falling edge of E as one strobe and keep its counters in range.
#include <board/hd44780.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "fuzz_support.h"

namespace {

using board::Hd44780;

constexpr std::uint64_t kCoreHz = 168'000'000;
constexpr std::uint16_t kE = 1u << 6;

// Port D's levels for a step's levels byte: DB4-DB7 on PD0-PD3, E on PD6, RS
// on PD7, as the board wires the module.
constexpr std::uint16_t bus_levels(std::uint8_t b) {
  return static_cast<std::uint16_t>((b & 0x0Fu) | ((b & 0x10u) << 2) | ((b & 0x20u) << 2));
}
// The same with the pins the module does not see moving: PD4, PD5 from the
// levels byte and PD8-PD15 from the delay byte.
constexpr std::uint16_t noisy_levels(std::uint8_t b, std::uint8_t delay) {
  return static_cast<std::uint16_t>(bus_levels(b) | ((b & 0xC0u) >> 2) | (delay << 8));
}

std::uint64_t delay_ns(std::uint8_t b) {
  std::uint64_t ns = b & 0x1Fu;
  for (unsigned e = b >> 5; e > 0; --e) ns *= 10;
  return ns;
}

// The controller's clock reads the harness's time, in nanoseconds since
// power-on: directly where the model takes real time, as core cycles at a
// stated rate where it counts cycles.
template <typename Model>
void set_time(Model& lcd, const std::uint64_t& now_ns) {
  using Clock = typename Model::Clock;
  if constexpr (std::is_invocable_v<Clock>) {
    lcd.set_clock([&now_ns] { return std::invoke_result_t<Clock>{now_ns}; });
  } else {
    lcd.set_clock(Clock{[&now_ns] { return board::Cycles{now_ns * kCoreHz / 1'000'000'000u}; }, board::Hertz{kCoreHz}});
  }
}

// After every step: counters in range, and the noisy twin in the same state.
void check_step(const Hd44780& lcd, const Hd44780& twin) {
  fuzz::check(lcd.address_counter() < 0x80u, "address counter out of the 7-bit range");
  fuzz::check(lcd.display_shift() < 80u, "display shift past the display RAM");
  fuzz::check(lcd.diagnostics().size() <= Hd44780::max_diagnostics, "more diagnostics kept than the limit");
  fuzz::check(lcd.diagnostics().size() == lcd.diagnostics_total() ||
                  lcd.diagnostics().size() == Hd44780::max_diagnostics,
              "diagnostics dropped below the limit");
  fuzz::check(lcd.address_counter() == twin.address_counter() && lcd.interface() == twin.interface() &&
                  lcd.phase() == twin.phase() && lcd.display_shift() == twin.display_shift() &&
                  lcd.two_lines() == twin.two_lines() && lcd.display_on() == twin.display_on() &&
                  lcd.strobes() == twin.strobes() && lcd.diagnostics_total() == twin.diagnostics_total(),
              "pins the module is not wired to changed its state");
}

// At the end: what both show, and their display RAM.
void check_display(const Hd44780& lcd, const Hd44780& twin) {
  for (const auto& line : lcd.shown()) fuzz::check(line.size() == Hd44780::columns, "a shown line is not 16 cells");
  for (unsigned row = 0; row < 2; ++row) fuzz::check(lcd.line(row).size() == Hd44780::columns, "a line is not 16 cells");
  fuzz::check(lcd.shown() == twin.shown(), "pins the module is not wired to changed what it shows");
  for (unsigned a = 0; a < 0x80u; ++a) {
    fuzz::check(lcd.ddram(static_cast<std::uint8_t>(a)) == twin.ddram(static_cast<std::uint8_t>(a)),
                "pins the module is not wired to changed its display RAM");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Hd44780::Options options;
  options.start_interface = data[0] & 1u ? Hd44780::Interface::four_bit : Hd44780::Interface::eight_bit;
  options.start_phase = data[0] & 2u ? Hd44780::Phase::low : Hd44780::Phase::high;
  const bool clocked = (data[0] & 4u) == 0;

  Hd44780 clean(options), noisy(options);
  std::uint64_t now_ns = 0;
  if (clocked) {
    set_time(clean, now_ns);
    set_time(noisy, now_ns);
  }
  std::uint64_t transfers = 0;
  clean.on_transfer([&transfers](const Hd44780::Transfer&) { ++transfers; });

  std::uint16_t levels = 0;
  for (std::size_t at = 1; at + 1 < size; at += 2) {
    const std::uint8_t bus = data[at], delay = data[at + 1];
    now_ns += delay_ns(delay);
    const std::uint16_t next = bus_levels(bus);
    const std::uint64_t strobes = clean.strobes(), transfers_before = transfers;

    clean.pins(next);
    noisy.pins(noisy_levels(bus, delay));

    const bool falling_edge = (levels & kE) && !(next & kE);
    fuzz::check(clean.strobes() == strobes + (falling_edge ? 1 : 0), "a strobe counted without a falling edge of E");
    fuzz::check(transfers - transfers_before <= (falling_edge ? 1u : 0u), "a transfer executed without a strobe");
    check_step(clean, noisy);
    levels = next;
  }
  check_display(clean, noisy);
  return 0;
}
