// The machine's memories as the board's map lays them out: flash (erased
// until the image is placed), the RAMs (filled, so that the stack's deepest
// use shows afterwards) and the boot alias, which shows flash's bytes again.
// The core works on these bytes in place; everything else the machine reads
// of memory (code to decode, a busy wait's counter, what a debugger asks
// for) comes from here too, without the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "board/memory_map.h"
#include "vboard/cpu.h"
#include "vboard/elf_image.h"
#include "vboard/memory_query.h"

namespace vboard {

class Memory final : public MemoryQuery {
 public:
  static constexpr std::uint8_t kErased = 0xFF;
  static constexpr std::uint8_t kRamFill = 0xA5;  // what RAM holds before the firmware writes it

  // One memory region of the map and the bytes it shows (an alias shares another's).
  struct Area {
    board::memory_map::Region region;
    std::vector<std::uint8_t>* storage;
    std::uint8_t* bytes(Address address) const { return storage->data() + (address - region.base); }
  };

  // The memories of the map; throws std::logic_error for a boot alias of
  // another size than flash.
  explicit Memory(std::span<const board::memory_map::Region> map);
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  // Maps the memories into the core (CCM without instruction fetch) and
  // the map's other windows as the board's.
  void map_into(Cpu& cpu);

  // The words the core starts from: the initial SP and the reset vector
  // (Thumb bit cleared), from the vector table at the start of flash.
  struct Vectors {
    std::uint32_t sp = 0;
    Address pc = 0;
  };
  // Places the image's segments at their load addresses, as a programmer
  // leaves flash, and checks its vector table. Throws BadElf.
  Vectors place(const ElfImage& image);
  // The vector table as the core reads it at a reset.
  Vectors reset_vectors() const;

  // The area holding all of [address, address + size); nullptr outside the memories.
  const Area* area(Address address, std::uint32_t size) const {
    // Accesses come in runs to the same memory.
    if (last_ != nullptr && last_->region.contains(address, size)) return last_;
    return find(address, size);
  }
  std::span<const Area> areas() const { return areas_; }

  // Memory as the core would read it; nullopt outside the memories, or for a size other than 1, 2 or 4.
  std::optional<std::uint32_t> peek(Address address, unsigned size) const;
  // Where the bytes of [address, address + size) live, for a reader that
  // comes back often; nullptr outside the memories. They stay there for the
  // memory's life (the core works on them in place).
  const std::uint8_t* host(Address address, std::uint32_t size) const {
    const Area* a = area(address, size);
    return a == nullptr ? nullptr : a->bytes(address);
  }
  // Deepest use of the stack: bytes below the initial SP that no longer hold the fill.
  std::uint32_t stack_high_water() const;
  std::uint32_t initial_sp() const { return initial_sp_; }

  bool in_memory(Address address, std::uint32_t size) const override { return area(address, size) != nullptr; }
  std::optional<std::uint32_t> flash_word(Address address) const override;

 private:
  const Area* find(Address address, std::uint32_t size) const;

  std::span<const board::memory_map::Region> map_;
  std::vector<std::uint8_t> flash_, sram_, ccm_;
  std::vector<Area> areas_;
  mutable const Area* last_ = nullptr;  // the one area() found last
  std::uint32_t initial_sp_ = 0;
  Address stack_floor_ = 0;  // the lowest address the stack may grow to (the end of .bss, if the image says)
};

}  // namespace vboard
