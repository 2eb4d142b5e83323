#include "board/register_block.h"

#include <algorithm>

namespace board {

RegisterBlock::RegisterBlock(std::string name, std::initializer_list<RegisterDefinition> registers)
    : name_(std::move(name)) {
  for (const RegisterDefinition& definition : registers) slots_.push_back(Slot{definition, definition.reset});
}

const RegisterBlock::Slot* RegisterBlock::find(std::uint32_t offset) const {
  const auto it = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.definition.offset == offset; });
  return it == slots_.end() ? nullptr : &*it;
}

RegisterBlock::Slot* RegisterBlock::find(std::uint32_t offset) {
  return const_cast<Slot*>(static_cast<const RegisterBlock*>(this)->find(offset));
}

std::uint32_t RegisterBlock::read(std::uint32_t offset) {
  const Slot* slot = find(offset);
  if (slot == nullptr) unmodelled(offset);
  return slot->value;
}

void RegisterBlock::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
  Slot* slot = find(offset);
  if (slot == nullptr) unmodelled(offset);
  slot->value = merge(slot->value, value, lanes & slot->definition.writable);
}

std::uint32_t RegisterBlock::value(std::uint32_t offset) const {
  const Slot* slot = find(offset);
  return slot == nullptr ? 0 : slot->value;
}

RegisterBlock make_flash_interface() {
  // ACR: LATENCY, PRFTEN, ICEN, DCEN, ICRST, DCRST. The key, status and
  // control registers take no part in running from flash and only store.
  return RegisterBlock("FLASH", {{0x00, 0x00000000u, 0x00001F07u},
                                 {0x04, 0x00000000u, 0x00000000u},
                                 {0x08, 0x00000000u, 0x00000000u},
                                 {0x0C, 0x00000000u, 0x000000F3u},
                                 {0x10, 0x80000000u, 0x00000000u},
                                 {0x14, 0x0FFFAAEDu, 0x00000000u}});
}

RegisterBlock make_power_controller() {
  // CR: VOS (bit 14) is 1 out of reset on this device.
  return RegisterBlock("PWR", {{0x00, 0x00004000u, 0x00004FFFu}, {0x04, 0x00000000u, 0x00000300u}});
}

RegisterBlock make_syscfg() {
  return RegisterBlock("SYSCFG", {{0x00, 0x00000000u, 0x00000003u},
                                  {0x04, 0x00000000u, 0x00800000u},
                                  {0x08, 0x00000000u, 0x0000FFFFu},
                                  {0x0C, 0x00000000u, 0x0000FFFFu},
                                  {0x10, 0x00000000u, 0x0000FFFFu},
                                  {0x14, 0x00000000u, 0x0000FFFFu},
                                  {0x20, 0x00000000u, 0x00000001u}});
}

}  // namespace board
