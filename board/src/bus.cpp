#include "board/bus.h"

#include <fmt/format.h>

namespace board {

void Bus::map(Address base, std::uint32_t size, Peripheral& model) {
  for (const Region& r : regions_) {
    if (base < r.base + r.size && r.base < base + size)
      throw std::logic_error(fmt::format("{} at 0x{:08X} overlaps {}", model.name(), base, r.model->name()));
  }
  const Region* before = regions_.data();
  regions_.push_back(Region{base, size, &model});
  // The page table points into regions_: all again when it moved, else the new region's pages.
  if (regions_.data() != before) {
    rebuild_pages();
  } else {
    set_pages(regions_.back());
  }
}

void Bus::rebuild_pages() {
  pages_.fill(nullptr);
  for (const Region& r : regions_) set_pages(r);
}

void Bus::set_pages(const Region& r) {
  if (r.base < kPageBase || r.base >= kPageBase + (kPages << kPageShift)) return;
  const std::size_t first = (r.base - kPageBase) >> kPageShift;
  const std::size_t last = (r.base + r.size - 1 - kPageBase) >> kPageShift;
  for (std::size_t p = first; p <= last && p < kPages; ++p) pages_[p] = &r;
}

const Bus::Region* Bus::find(Address address) const {
  const Address page = (address - kPageBase) >> kPageShift;
  if (page < kPages) {
    const Region* r = pages_[page];
    return r != nullptr && address - r->base < r->size ? r : nullptr;
  }
  for (const Region& r : regions_)
    if (address - r.base < r.size) return &r;
  return nullptr;
}

namespace {
const Bus::Region& decode(const Bus& bus, Address address, unsigned size) {
  if ((size != 1 && size != 2 && size != 4) || (address & (size - 1)) != 0)
    throw BusError(address, fmt::format("{}-byte access at 0x{:08X} is not naturally aligned", size, address));
  const Bus::Region* r = bus.find(address);
  if (r == nullptr) throw BusError(address, fmt::format("access to unmapped address 0x{:08X}", address));
  return *r;
}

constexpr std::uint32_t lane_mask(unsigned size) {
  return size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1u;
}

[[noreturn]] void rethrow_at(Address address, const char* access, const UnmodelledRegister& e) {
  throw BusError(address, fmt::format("{} of 0x{:08X}: {}", access, address, e.what()));
}
}  // namespace

void Bus::unmodelled_at(Address address, const char* access, const UnmodelledRegister& e) {
  rethrow_at(address, access, e);
}

std::uint32_t Bus::read_other(Address address, unsigned size) {
  const Region& r = decode(*this, address, size);
  const std::uint32_t offset = address - r.base;
  try {
    const std::uint32_t word = r.model->read(offset & ~3u);
    return (word >> (8 * (offset & 3u))) & lane_mask(size);
  } catch (const UnmodelledRegister& e) {
    rethrow_at(address, "read", e);
  }
}

std::uint32_t Bus::peek(Address address, unsigned size) const {
  const Region& r = decode(*this, address, size);
  const std::uint32_t offset = address - r.base;
  try {
    const std::uint32_t word = r.model->peek(offset & ~3u);
    return (word >> (8 * (offset & 3u))) & lane_mask(size);
  } catch (const UnmodelledRegister& e) {
    rethrow_at(address, "read", e);
  }
}

void Bus::write_other(Address address, std::uint32_t value, unsigned size) {
  const Region& r = decode(*this, address, size);
  const std::uint32_t offset = address - r.base;
  const unsigned shift = 8 * (offset & 3u);
  try {
    r.model->write(offset & ~3u, (value & lane_mask(size)) << shift, lane_mask(size) << shift);
  } catch (const UnmodelledRegister& e) {
    rethrow_at(address, "write", e);
  }
}

}  // namespace board
