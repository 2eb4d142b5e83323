// Where the STM32F407VG keeps its memories and its peripheral windows: what
// the virtual board's machine maps as memory and what it hands to the bus.
// The peripheral blocks inside the windows are in stm32f407_blocks.h.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "board/peripheral.h"

namespace board::memory_map {

enum class Kind : std::uint8_t {
  flash,           // the main flash, read-only to the core
  flash_alias,     // flash seen again at address 0 (BOOT0 low)
  sram,            // SRAM1 and SRAM2, one contiguous block
  ccm,             // core-coupled RAM: data only, no instruction fetch
  peripherals,     // APB1 to AHB2: every access goes to the bus
  system_control,  // the core's private peripheral bus: the system control space (SysTick, NVIC,
                   // SCB, FPU, debug), the ITM, DWT and FPB, the TPIU and the MCU's debug unit
};

struct Region {
  std::string_view name;
  Address base;
  std::uint32_t size;
  Kind kind;

  constexpr bool contains(Address a) const { return a - base < size; }
  // The whole range [a, a + n) lies inside, without wrapping past the end of the address space.
  constexpr bool contains(Address a, std::uint32_t n) const { return contains(a) && n <= size - (a - base); }
  constexpr bool memory() const { return kind == Kind::flash || kind == Kind::flash_alias || kind == Kind::sram || kind == Kind::ccm; }
  constexpr bool writable() const { return kind == Kind::sram || kind == Kind::ccm; }
  constexpr bool executable() const { return kind == Kind::flash || kind == Kind::flash_alias || kind == Kind::sram; }
};

inline constexpr Region kFlash{"flash", 0x08000000u, 1024u * 1024u, Kind::flash};
inline constexpr Region kFlashAlias{"flash (boot alias)", 0x00000000u, 1024u * 1024u, Kind::flash_alias};
inline constexpr Region kSram{"SRAM", 0x20000000u, 128u * 1024u, Kind::sram};
inline constexpr Region kCcm{"CCM RAM", 0x10000000u, 64u * 1024u, Kind::ccm};
inline constexpr Region kPeripherals{"peripherals", 0x40000000u, 0x80000u, Kind::peripherals};
// The core's private peripheral bus is one region: the ITM (0xE0000000),
// DWT (0xE0001000), FPB (0xE0002000), the system control space
// (0xE000E000), the TPIU (0xE0040000) and the MCU's debug unit (0xE0042000)
// are blocks in it (stm32f407_blocks.h), and an address between them is
// unmapped on the bus. One region rather than one a block, because the
// emulator's every store looks its region up among all that are mapped.
inline constexpr Region kPrivatePeripherals{"private peripheral bus", 0xE0000000u, 0x100000u, Kind::system_control};
// The system control space within it.
inline constexpr Region kSystemControl{"system control space", 0xE000E000u, 0x1000u, Kind::system_control};

inline constexpr std::array<Region, 6> kRegions{kFlashAlias, kCcm, kFlash, kSram, kPeripherals, kPrivatePeripherals};

// The region holding address a; nullptr for an address nothing answers.
constexpr const Region* region_at(Address a) {
  for (const Region& r : kRegions)
    if (r.contains(a)) return &r;
  return nullptr;
}

}  // namespace board::memory_map
