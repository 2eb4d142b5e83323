// What a machine needs of the board it runs on: the memory map, the bus for
// every access outside memory, board time and its next event, and the core's
// system registers (interrupt controller, system control block, SysTick),
// which hold the exceptions that are pending. The machine knows no pin and
// no firmware; a board knows no processor emulator.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "board/board_time.h"
#include "board/memory_map.h"
#include "board/units.h"

namespace board {
class Nvic;
class Scb;
class SysTick;
}  // namespace board

namespace vboard {

using Seconds = board::Seconds;

// The Cortex-M4's own system registers as the board models them.
struct CoreSystem {
  board::Nvic& nvic;
  board::Scb& scb;
  board::SysTick& systick;
};

class Board {
 public:
  virtual ~Board() = default;

  // Memories the machine keeps, windows whose accesses go to read() and write().
  virtual std::span<const board::memory_map::Region> memory_map() const = 0;
  // An access at the board's present time; throws board::BusError when
  // nothing answers. A write returns true when it may have made an exception
  // pending or moved the board's next event (so the machine looks again).
  virtual std::uint32_t read(board::Address address, unsigned size) = 0;
  virtual bool write(board::Address address, std::uint32_t value, unsigned size) = 0;
  // A debugger's look: what a read would return, without its side effects
  // (no flag a read clears is cleared) and unseen by anything that follows
  // the firmware's accesses; throws board::BusError where read() would.
  virtual std::uint32_t peek(board::Address address, unsigned size) const = 0;
  // A debugger's write: what write() does to the models (and its answer),
  // unseen by anything that follows the firmware's accesses.
  virtual bool poke(board::Address address, std::uint32_t value, unsigned size) { return write(address, value, size); }
  // A debugger is attached to the core (or no longer), for a chip whose debug
  // registers tell the firmware so (DHCSR.C_DEBUGEN).
  virtual void set_debugger_attached(bool /*attached*/) {}

  // Board time: advance() lets core cycles pass at the present core clock.
  virtual const board::BoardTime& time() const = 0;
  virtual void advance(board::Cycles cycles) = 0;
  // Core cycles until something on the board happens by itself (a timer
  // event, an input edge); the maximum when nothing will.
  virtual board::Cycles cycles_to_next_event() const = 0;
  virtual board::Hertz core_clock() const = 0;
  // For a timing model of the chip: FLASH->ACR as it stands, and the clock
  // of the APB bus an address is on (nothing for memory, the AHB
  // peripherals and the core's own registers, which run at HCLK).
  virtual std::uint32_t flash_acr() const = 0;
  virtual std::optional<board::Hertz> apb_clock(board::Address address) const = 0;
  // A number for what core_clock() and apb_clock() follow from, for a timing
  // model that keeps what it worked out of them: while it stays the same, so
  // do their answers for every address. 0: no such promise (ask each time).
  virtual std::uint64_t clock_setup() const { return 0; }

  virtual CoreSystem core_system() = 0;

  // How flash erases, for a debugger's memory map: runs of equal sectors
  // from its start. None: flash is one sector.
  struct SectorRun {
    std::uint32_t count = 0;
    std::uint32_t bytes = 0;  // of each sector
  };
  virtual std::span<const SectorRun> flash_sectors() const { return {}; }

  // A system reset of the chip (what a debugger's reset does): its
  // peripherals as after power-on; board time and the outside world go on.
  virtual void reset() = 0;
  // A write asked the chip to reset itself (AIRCR.SYSRESETREQ); asking clears it.
  virtual bool take_reset_request() = 0;
};

}  // namespace vboard
