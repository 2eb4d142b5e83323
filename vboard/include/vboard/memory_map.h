// Where the STM32F407VG keeps its memories and peripherals.
#pragma once

#include <cstdint>

namespace vboard::memory_map {

inline constexpr std::uint32_t kFlashBase = 0x08000000u, kFlashSize = 1024u * 1024u;
inline constexpr std::uint32_t kSramBase = 0x20000000u, kSramSize = 128u * 1024u;
inline constexpr std::uint32_t kCcmBase = 0x10000000u, kCcmSize = 64u * 1024u;  // data only: no instruction bus
inline constexpr std::uint32_t kPeripheralBase = 0x40000000u, kPeripheralSize = 0x80000u;  // APB1 to AHB1
inline constexpr std::uint32_t kScsBase = 0xE000E000u, kScsSize = 0x1000u;

constexpr bool in(std::uint32_t address, std::uint32_t base, std::uint32_t size) {
  return address - base < size;
}
constexpr bool executable(std::uint32_t address) {
  return in(address, kFlashBase, kFlashSize) || in(address, kSramBase, kSramSize);
}

}  // namespace vboard::memory_map
