// Address decoding: routes each access to the model mapped at its address.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "board/peripheral.h"

namespace board {

class Bus {
 public:
  // Maps [base, base + size) to a model; the model sees offsets from base.
  void map(Address base, std::uint32_t size, Peripheral& model);

  // size is 1, 2 or 4 and the address naturally aligned; anything else, or an
  // address no model covers, throws BusError.
  std::uint32_t read(Address address, unsigned size);
  void write(Address address, std::uint32_t value, unsigned size);

  struct Region {
    Address base;
    std::uint32_t size;
    Peripheral* model;
  };
  const Region* find(Address address) const;
  const std::vector<Region>& regions() const { return regions_; }

 private:
  // The peripheral window 0x40000000 to 0x40080000 is decoded by a page table
  // of 1 KiB pages (every block there is 1 KiB aligned); the rest by a search.
  static constexpr Address kPageBase = 0x40000000u;
  static constexpr unsigned kPageShift = 10;
  static constexpr std::size_t kPages = 512;

  std::array<const Region*, kPages> pages_{};
  std::vector<Region> regions_;  // stable once mapping is done
  void rebuild_pages();
};

}  // namespace board
