#include "board/peripheral.h"

#include <fmt/format.h>

namespace board {

UnmodelledRegister::UnmodelledRegister(std::string_view block, std::uint32_t offset)
    : std::runtime_error(fmt::format("{} register at offset 0x{:03X} is not modelled", block, offset)),
      offset_(offset) {}

void Peripheral::unmodelled(std::uint32_t offset) const { throw UnmodelledRegister(name(), offset); }

}  // namespace board
