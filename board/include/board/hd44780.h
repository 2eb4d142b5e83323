// An HD44780-compatible character display controller as a 16x2 module wires
// it to a 4-bit bus: it watches the pins of a GPIO port, takes a nibble on
// every falling edge of E and executes what it receives, from the power-on
// state (8-bit interface) through the switch to the 4-bit interface.
//
// What a real controller would not accept is recorded as a diagnostic rather
// than thrown: the firmware cannot see it either, and the display simply
// shows something else. Strobes the controller would not take (during its
// power-on reset or while it is still executing, or, with only DB4-DB7 wired,
// anything but a function set on the 8-bit interface) are dropped; unsupported
// instructions are not executed; timing faults of E are only recorded.
//
// Read-back (R/W) is not wired; the module's R/W pin is taken as tied low.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/signal.h"
#include "board/units.h"

namespace board {

class Hd44780 {
 public:
  // Which port pins carry the module's inputs: DB4-DB7 on data..data+3.
  struct Wiring {
    unsigned data = 0, enable = 6, register_select = 7;
  };

  // Minimum times from the controller's data sheet (5 V supply, 270 kHz
  // oscillator), in nanoseconds.
  struct Timing {
    std::uint64_t enable_high = 450;           // E pulse width, high
    std::uint64_t enable_cycle = 1000;         // E cycle time, rise to rise
    std::uint64_t instruction = 37'000;        // most instructions and data writes
    std::uint64_t clear_or_home = 1'520'000;   // clear display, return home
    std::uint64_t power_up = 15'000'000;       // internal reset after the supply rises
    std::uint64_t first_function_set = 4'100'000;  // initialisation by instruction: after the first 0x3
    std::uint64_t second_function_set = 100'000;   // ... and after the second
  };

  enum class Interface : std::uint8_t { eight_bit, four_bit };
  enum class Phase : std::uint8_t { high, low };  // the nibble the next strobe carries on the 4-bit interface

  // Where the controller stands when power comes up. A clean power-on reset
  // leaves the 8-bit interface; the other two stand for a controller that was
  // left mid-way by a processor reset without a power cycle.
  struct Options {
    Wiring wiring{};
    Timing timing{};
    Interface start_interface = Interface::eight_bit;
    Phase start_phase = Phase::high;
  };

  // Real time on the board since power-on; with no clock all timing checks are off.
  using Clock = std::function<Nanoseconds()>;

  struct Diagnostic {
    enum class Kind : std::uint8_t {
      not_initialised,  // power-on reset still running, an initialisation wait cut short,
                        // or a strobe the 8-bit interface cannot take with DB0-DB3 unwired
      unsupported,      // unknown instruction, character-generator RAM, a DDRAM address that does not exist
      busy,             // a strobe while an instruction is still executing
      enable_timing,    // E high for too short a time, or E cycle too short
      setup_hold,       // RS or data changed while E was high
    };
    Kind kind;
    std::string message;
    std::optional<Nanoseconds> at;  // when, if a clock is set
  };

  // One executed transfer: an instruction (data == false) or a character.
  struct Transfer {
    bool data;
    std::uint8_t value;
  };

  static constexpr unsigned columns = 16;
  static constexpr std::size_t max_diagnostics = 1000;  // later ones are only counted

  Hd44780();
  explicit Hd44780(Options options);
  Hd44780(const Hd44780&) = delete;
  Hd44780& operator=(const Hd44780&) = delete;

  // Wires the module to the pins of a port: it hears every change of their
  // levels (a pin the port does not drive reads as its pull).
  void connect(Signal<std::uint16_t>& pins);
  // The levels on the port's pins changed.
  void pins(std::uint16_t levels);

  void set_clock(Clock clock);

  // Starts again from power-on: RAM spaces, 8-bit interface (or the start state of the options).
  void power_on();

  // What the module shows: both lines, or spaces while the display is off or
  // for line 2 in one-line mode.
  std::array<std::string, 2> shown() const;
  // The 16 display-RAM cells in the window of a line (0 or 1), whatever the display shows.
  std::string line(unsigned row) const;
  std::uint8_t ddram(std::uint8_t address) const { return ram_[address & 0x7Fu]; }

  std::uint8_t address_counter() const { return address_; }
  Interface interface() const { return interface_; }
  Phase phase() const { return phase_; }
  bool display_on() const { return display_on_; }
  bool cursor_on() const { return cursor_on_; }
  bool blink_on() const { return blink_on_; }
  bool two_lines() const { return two_lines_; }
  bool increment() const { return increment_; }
  bool shift_on_entry() const { return shift_on_entry_; }
  unsigned display_shift() const { return shift_; }

  std::uint64_t strobes() const { return strobes_; }
  const std::vector<Diagnostic>& diagnostics() const { return diagnostics_; }
  std::uint64_t diagnostics_total() const { return diagnostics_total_; }
  void clear_diagnostics() {
    diagnostics_.clear();
    diagnostics_total_ = 0;
  }

  // Called after every executed transfer.
  using TransferObserver = std::function<void(const Transfer&)>;
  void on_transfer(TransferObserver observer) { transfer_observer_ = std::move(observer); }

 private:
  enum class Wait : std::uint8_t { power_up, initialisation, instruction };

  using Time = std::optional<Nanoseconds>;
  Time now() const;
  static double microseconds(Nanoseconds t) { return static_cast<double>(t.value) / 1000.0; }
  void flag(Diagnostic::Kind kind, std::string message, Time at);
  void strobe(bool rs, std::uint8_t nibble, Time at);
  void execute(bool rs, std::uint8_t value, Time at);
  void instruction(std::uint8_t code, Time at);
  void write_data(std::uint8_t code);
  void busy_for(std::uint64_t nanoseconds, Wait wait, Time at);
  bool exists(std::uint8_t address) const;
  std::uint8_t step(std::uint8_t address, bool up) const;

  Options options_;
  Clock clock_;

  // Bus as last seen.
  bool enable_ = false, rs_ = false;
  std::uint8_t nibble_ = 0;
  Time rose_at_;

  // Controller state.
  std::array<std::uint8_t, 128> ram_{};
  std::uint8_t address_ = 0;
  Interface interface_ = Interface::eight_bit;
  Phase phase_ = Phase::high;
  std::uint8_t high_nibble_ = 0;
  bool display_on_ = false, cursor_on_ = false, blink_on_ = false;
  bool two_lines_ = false, large_font_ = false;
  bool increment_ = true, shift_on_entry_ = false;
  bool character_generator_ = false;  // the address counter points into CGRAM
  unsigned shift_ = 0;                // display shift, 0 to 39 cells to the left
  unsigned init_function_sets_ = 0;   // 8-bit function sets since power-on, for the initialisation waits
  bool init_waits_apply_ = true;
  Time ready_at_;                     // executing until then
  Wait waiting_for_ = Wait::power_up;
  std::string executing_;             // what runs until ready_at_, for messages

  std::uint64_t strobes_ = 0;
  std::vector<Diagnostic> diagnostics_;
  std::uint64_t diagnostics_total_ = 0;
  TransferObserver transfer_observer_;
};

const char* to_string(Hd44780::Diagnostic::Kind kind);

}  // namespace board
