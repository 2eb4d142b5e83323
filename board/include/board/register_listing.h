// A block's registers with their named fields and present values, as a
// debugger shows them: read without side effects (no flag a read clears is
// cleared, and nothing reaches the bus, so a set-up check never sees it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/peripheral.h"
#include "board/register_table.h"

namespace board {

class Stm32f407;

struct FieldReading {
  std::string name;  // MODER3
  unsigned lsb = 0, width = 1;
  Access access = Access::read_write;
  std::optional<std::uint32_t> value;  // none for a write-only field
};

struct RegisterReading {
  std::string name;  // ISER1
  Address address = 0;
  std::optional<std::uint32_t> value;  // none for a register that reads nothing (write-only)
  std::vector<FieldReading> fields;
};

struct BlockReading {
  std::string name;
  Address base = 0;
  // The block's RCC enable bit is clear: the chip reads its registers as 0;
  // the values here are what the model holds.
  bool clock_off = false;
  std::vector<RegisterReading> registers;
};

// The named block of the chip's table (TIM5, GPIOE, RCC, ...) or of the
// core's (SysTick, NVIC, SCB); nothing for a name neither has. Names are
// matched without regard to case.
std::optional<BlockReading> read_block(const Stm32f407& chip, std::string_view name);
// Every name read_block() knows, the chip's blocks first.
std::vector<std::string_view> listed_blocks();

}  // namespace board
