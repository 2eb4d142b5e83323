// Address decoding: routes each access to the model mapped at its address.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "board/memory_map.h"
#include "board/peripheral.h"

namespace board {

class Bus {
 public:
  // Maps [base, base + size) to a model; the model sees offsets from base.
  void map(Address base, std::uint32_t size, Peripheral& model);

  // size is 1, 2 or 4 and the address naturally aligned; anything else, or an
  // address no model covers, throws BusError. Word accesses to the peripheral
  // window take an inline path: the sample tick makes eight of them.
  std::uint32_t read(Address address, unsigned size) {
    const Region* r = word_region(address, size);
    return r != nullptr ? read_word(*r, address) : read_other(address, size);
  }
  void write(Address address, std::uint32_t value, unsigned size) {
    const Region* r = word_region(address, size);
    if (r != nullptr) {
      write_word(*r, address, value);
    } else {
      write_other(address, value, size);
    }
  }

  // What a read would return, without its side effects (a debugger's look):
  // the same decoding and errors as read().
  std::uint32_t peek(Address address, unsigned size) const;

  struct Region {
    Address base;
    std::uint32_t size;
    Peripheral* model;
  };
  const Region* find(Address address) const;
  const std::vector<Region>& regions() const { return regions_; }

  // The bus's report of a register no model implements, with its address;
  // also used by paths that reach a model without the bus (the host's direct one).
  [[noreturn]] static void unmodelled_at(Address address, const char* access, const UnmodelledRegister& e);

 private:
  // The peripheral window is decoded by a page table of 1 KiB pages (every
  // block there is 1 KiB aligned); the rest by a search.
  static constexpr Address kPageBase = memory_map::kPeripherals.base;
  static constexpr unsigned kPageShift = 10;
  static constexpr std::size_t kPages = memory_map::kPeripherals.size >> kPageShift;

  const Region* word_region(Address address, unsigned size) const {
    const Address page = (address - kPageBase) >> kPageShift;
    return page < kPages && size == 4 && (address & 3u) == 0 ? pages_[page] : nullptr;
  }
  // Every block in the paged window is 1 KiB, so a page hit is inside its region.
  static std::uint32_t read_word(const Region& r, Address address) {
    try {
      return r.model->read(address - r.base);
    } catch (const UnmodelledRegister& e) {
      unmodelled_at(address, "read", e);
    }
  }
  static void write_word(const Region& r, Address address, std::uint32_t value) {
    try {
      r.model->write(address - r.base, value, 0xFFFFFFFFu);
    } catch (const UnmodelledRegister& e) {
      unmodelled_at(address, "write", e);
    }
  }
  std::uint32_t read_other(Address address, unsigned size);
  void write_other(Address address, std::uint32_t value, unsigned size);

  std::array<const Region*, kPages> pages_{};
  std::vector<Region> regions_;  // stable once mapping is done
  void rebuild_pages();
  void set_pages(const Region& r);
};

}  // namespace board
