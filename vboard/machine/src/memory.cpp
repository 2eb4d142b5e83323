#include "vboard/memory.h"

#include <fmt/format.h>

#include <cstring>
#include <stdexcept>

namespace vboard {

namespace mm = board::memory_map;

Memory::Memory(std::span<const mm::Region> map) : map_(map) {
  for (const mm::Region& r : map) {
    switch (r.kind) {
      case mm::Kind::flash: flash_.assign(r.size, kErased); break;
      case mm::Kind::sram: sram_.assign(r.size, kRamFill); break;
      case mm::Kind::ccm: ccm_.assign(r.size, kRamFill); break;
      default: break;
    }
  }
  for (const mm::Region& r : map) {
    switch (r.kind) {
      case mm::Kind::flash:
      case mm::Kind::flash_alias:
        if (flash_.size() != r.size) throw std::logic_error("the boot alias must be as large as flash");
        areas_.push_back({r, &flash_});
        break;
      case mm::Kind::sram: areas_.push_back({r, &sram_}); break;
      case mm::Kind::ccm: areas_.push_back({r, &ccm_}); break;
      case mm::Kind::peripherals:
      case mm::Kind::system_control: break;
    }
  }
}

void Memory::map_into(Cpu& cpu) {
  constexpr unsigned rx = Access::read | Access::execute;
  for (const mm::Region& r : map_) {
    switch (r.kind) {
      case mm::Kind::flash:
      case mm::Kind::flash_alias: cpu.map_memory(r.base, flash_, rx); break;
      case mm::Kind::sram: cpu.map_memory(r.base, sram_, rx | static_cast<unsigned>(Access::write)); break;
      case mm::Kind::ccm: cpu.map_memory(r.base, ccm_, Access::read | Access::write); break;  // no instruction bus
      case mm::Kind::peripherals:
      case mm::Kind::system_control: cpu.map_mmio(r.base, r.size); break;
    }
  }
}

const Memory::Area* Memory::find(Address address, std::uint32_t size) const {
  for (const Area& a : areas_) {
    if (a.region.contains(address, size)) {
      last_ = &a;
      return &a;
    }
  }
  return nullptr;
}

Memory::Vectors Memory::place(const ElfImage& image) {
  const Area* boot = nullptr;
  for (const Area& a : areas_)
    if (a.region.kind == mm::Kind::flash) boot = &a;
  if (boot == nullptr) throw std::logic_error("the board has no flash");
  const Address vectors_at = boot->region.base;
  bool vectors = false;
  for (const Segment& s : image.segments()) {
    const Address at = s.load_address;
    const auto size = static_cast<std::uint32_t>(s.bytes.size());
    const Area* a = area(at, size);
    if (a == nullptr || a->region.kind == mm::Kind::flash_alias)
      throw BadElf(fmt::format("{}: {} bytes to load at 0x{:08X}, outside flash and RAM", image.file_name(), size, at));
    std::memcpy(a->bytes(at), s.bytes.data(), size);
    if (at == vectors_at && size >= 8) vectors = true;
  }
  if (!vectors) throw BadElf(fmt::format("{}: no vector table at 0x{:08X}", image.file_name(), vectors_at));
  std::uint32_t reset = 0;
  std::memcpy(&initial_sp_, flash_.data(), 4);
  std::memcpy(&reset, flash_.data() + 4, 4);
  const Area* stack = area(initial_sp_ - 4, 4);
  if (stack == nullptr || !stack->region.writable())
    throw BadElf(fmt::format("{}: no vector table: word 0 (0x{:08X}) is no stack address", image.file_name(), initial_sp_));
  const Area* code = area(reset & ~1u, 2);
  if ((reset & 1u) == 0 || code == nullptr || !code->region.executable())
    throw BadElf(fmt::format("{}: no vector table: word 1 (0x{:08X}) is no Thumb code address in flash",
                             image.file_name(), reset));
  stack_floor_ = stack->region.base;
  for (const char* name : {"_ebss", "end", "_end"}) {
    if (auto s = image.find(name); s && s->address < initial_sp_ && stack->region.contains(s->address)) {
      stack_floor_ = s->address;
      break;
    }
  }
  return {initial_sp_, reset & ~1u};
}

Memory::Vectors Memory::reset_vectors() const {
  std::uint32_t sp = 0, pc = 0;
  std::memcpy(&sp, flash_.data(), 4);
  std::memcpy(&pc, flash_.data() + 4, 4);
  return {sp, pc & ~1u};
}

std::optional<std::uint32_t> Memory::peek(Address address, unsigned size) const {
  if (size != 1 && size != 2 && size != 4) return std::nullopt;
  const Area* a = area(address, size);
  if (a == nullptr) return std::nullopt;
  std::uint32_t v = 0;
  std::memcpy(&v, a->bytes(address), size);
  return v;
}

std::uint32_t Memory::stack_high_water() const {
  const Area* a = area(initial_sp_ - 4, 4);
  if (a == nullptr || (a->storage != &sram_ && a->storage != &ccm_)) return 0;
  const std::vector<std::uint8_t>& ram = *a->storage;
  const std::uint32_t top = initial_sp_ - a->region.base;
  std::uint32_t lowest = top;
  for (std::uint32_t at = stack_floor_ - a->region.base; at < top; ++at) {
    if (ram[at] != kRamFill) {
      lowest = at;
      break;
    }
  }
  return top - lowest;
}

std::optional<std::uint32_t> Memory::flash_word(Address address) const {
  const Area* a = area(address, 4);
  if (a == nullptr || (a->region.kind != mm::Kind::flash && a->region.kind != mm::Kind::flash_alias)) return {};
  std::uint32_t v = 0;
  std::memcpy(&v, a->bytes(address), 4);
  return v;
}

}  // namespace vboard
