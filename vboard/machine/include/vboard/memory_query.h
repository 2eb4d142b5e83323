// What the machine's memories answer, for those that work out from an image's
// code where its accesses go (the access finder, the timing models).
#pragma once

#include <cstdint>
#include <optional>

namespace vboard {

using Address = std::uint32_t;

class MemoryQuery {
 public:
  virtual ~MemoryQuery() = default;
  // [address, address + size) lies in memory the machine keeps (not a peripheral's).
  virtual bool in_memory(Address address, std::uint32_t size) const = 0;
  // The word at address when it is flash (constant while the code runs).
  virtual std::optional<std::uint32_t> flash_word(Address address) const = 0;
};

}  // namespace vboard
