// The shape of a chip's table of peripheral blocks: each block's name, its
// window of the address space, the interrupt lines its model raises, the
// RCC bit that clocks it and its place in a system reset; and the checks the
// table must pass, evaluated at compile time. The chip's own rows are in
// stm32f407_blocks.h.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <type_traits>

#include "board/memory_map.h"
#include "board/peripheral.h"

namespace board {

// The interrupt controller's inputs a block's model drives, in the order of
// the model's interrupt_lines().
class IrqInputs {
 public:
  static constexpr std::size_t kCapacity = 8;
  constexpr IrqInputs() = default;
  constexpr IrqInputs(std::initializer_list<unsigned> inputs) {
    if (inputs.size() > kCapacity) throw "more interrupt lines in a block than a row holds";
    for (const unsigned i : inputs) inputs_[size_++] = static_cast<std::uint16_t>(i);
  }
  constexpr const std::uint16_t* begin() const { return inputs_.data(); }
  constexpr const std::uint16_t* end() const { return inputs_.data() + size_; }
  constexpr std::size_t size() const { return size_; }
  constexpr unsigned operator[](std::size_t i) const {
    if (i >= size_) throw "no interrupt line of that number in the block";
    return inputs_[i];
  }

 private:
  std::array<std::uint16_t, kCapacity> inputs_{};
  std::uint8_t size_ = 0;
};

// The RCC enable bit a block's clock waits for: bit `bit` of the RCC register
// at offset enable_register. A block without one is always clocked.
struct ClockGate {
  static constexpr std::uint32_t kNone = ~0u;
  std::uint32_t enable_register = kNone;
  std::uint8_t bit = 0;
  constexpr bool gated() const { return enable_register != kNone; }
};

// The buses of the peripheral window, with the RCC registers that clock
// their blocks (offsets in RCC), for the checks and the bus timing.
enum class PeripheralBus : std::uint8_t { apb1, apb2, ahb1, core };
struct BusWindow {
  PeripheralBus bus;
  Address base;
  std::uint32_t size;
  std::uint32_t enable_register;  // ClockGate::kNone where no block has an enable bit
};

// When a block resets in a system reset: stage by stage, and within a
// stage in table order. The ports go first, so that the waveforms record a
// reset's pin changes before the other outputs'; the interrupt controller
// (in the core's system control space) last, after the requests it has seen
// have fallen. The core's debug units belong to the debug reset domain:
// only a power-on reset resets them.
enum class ResetStage : std::uint8_t { pins, peripherals, interrupt_controller, power_on_only };

// A block's row, as the checks and the tools read it.
struct BlockInfo {
  std::string_view name;
  Address base = 0;
  std::uint32_t size = 0;
  IrqInputs irqs{};
  ClockGate clock{};
  ResetStage reset = ResetStage::peripherals;

  constexpr bool contains(Address a) const { return a - base < size; }
};

// A row of the table: Member points at the model in the chip (a pointer to
// a data member), so that the bus, the direct path, reset and the wiring
// reach it with its own type.
template <auto Member>
struct Block {
  BlockInfo info;
  static constexpr auto model = Member;
};

template <typename>
struct MemberTraits;
template <typename Model, typename Chip>
struct MemberTraits<Model Chip::*> {
  using model_type = Model;
  using chip_type = Chip;
};
// The model type of a row.
template <typename Row>
using ModelOf = typename MemberTraits<std::remove_cvref_t<decltype(Row::model)>>::model_type;

// How many interrupt lines a model raises (0 for a model without interrupt_lines()).
template <typename Model>
constexpr std::size_t interrupt_lines_of() {
  if constexpr (requires { Model::kInterruptLines; }) {
    return Model::kInterruptLines;
  } else {
    return 0;
  }
}

namespace block_checks {

// Each check answers for a whole table; the table's static_asserts name the fault.
constexpr bool no_overlap(std::span<const BlockInfo> blocks) {
  for (std::size_t i = 0; i < blocks.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (blocks[i].base < blocks[j].base + blocks[j].size && blocks[j].base < blocks[i].base + blocks[i].size)
        return false;
  return true;
}

constexpr bool names_unique(std::span<const BlockInfo> blocks) {
  for (std::size_t i = 0; i < blocks.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (blocks[i].name == blocks[j].name) return false;
  return true;
}

// Every block inside the peripheral window or a region of the core's
// private peripheral bus, never in memory or outside any region.
constexpr bool inside_peripheral_regions(std::span<const BlockInfo> blocks) {
  for (const BlockInfo& b : blocks) {
    if (b.size == 0) return false;
    bool inside = false;
    for (const memory_map::Region& r : memory_map::kRegions)
      inside = inside || ((r.kind == memory_map::Kind::peripherals || r.kind == memory_map::Kind::system_control) &&
                          r.contains(b.base, b.size));
    if (!inside) return false;
  }
  return true;
}

// The bus decodes the peripheral window by 1 KiB pages: a block there fills whole pages.
constexpr bool whole_pages(std::span<const BlockInfo> blocks) {
  for (const BlockInfo& b : blocks)
    if (memory_map::kPeripherals.contains(b.base) && (b.base % 0x400 != 0 || b.size % 0x400 != 0)) return false;
  return true;
}

// An interrupt input takes one line, or two where the chip ORs the lines
// of two blocks into it (shared lists those inputs).
constexpr bool irqs_once(std::span<const BlockInfo> blocks, unsigned lines, std::span<const unsigned> shared) {
  std::array<unsigned, 256> used{};
  for (const BlockInfo& b : blocks) {
    for (const unsigned irq : b.irqs) {
      if (irq >= lines || irq >= used.size()) return false;
      bool may_share = false;
      for (const unsigned s : shared) may_share = may_share || s == irq;
      if (used[irq] >= (may_share ? 2u : 1u)) return false;
      ++used[irq];
    }
  }
  return true;
}

// A gated block's enable register is the one of the bus its window is on,
// and no two blocks share an enable bit.
constexpr bool gates_match_buses(std::span<const BlockInfo> blocks, std::span<const BusWindow> buses) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const BlockInfo& b = blocks[i];
    if (!b.clock.gated()) continue;
    if (b.clock.bit >= 32) return false;
    bool on_its_bus = false;
    for (const BusWindow& w : buses)
      if (b.base - w.base < w.size && b.size <= w.size - (b.base - w.base)) on_its_bus = w.enable_register == b.clock.enable_register;
    if (!on_its_bus) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (blocks[j].clock.gated() && blocks[j].clock.enable_register == b.clock.enable_register &&
          blocks[j].clock.bit == b.clock.bit)
        return false;
  }
  return true;
}

}  // namespace block_checks

// The checks, with the message each fault gives; instantiating
// CheckedBlocks<table, ...> fails the build on the first fault.
template <const auto& blocks, const auto& buses, unsigned kInterruptLines, const auto& shared_inputs>
struct CheckedBlocks {
  static_assert(block_checks::names_unique(blocks), "two peripheral blocks have one name");
  static_assert(block_checks::no_overlap(blocks), "two peripheral blocks overlap");
  static_assert(block_checks::inside_peripheral_regions(blocks), "a peripheral block lies outside the peripheral window");
  static_assert(block_checks::whole_pages(blocks), "a peripheral block does not fill whole 1 KiB pages");
  static_assert(block_checks::irqs_once(blocks, kInterruptLines, shared_inputs),
                "an interrupt line is used twice or does not exist");
  static_assert(block_checks::gates_match_buses(blocks, buses),
                "a clock enable bit is not on its block's bus, or two blocks share one");
  static constexpr bool ok = true;
};

}  // namespace board
