// The direct path from a register named at a constant address to its model.
//
// platform/mmio.h uses direct_read() and direct_write() wherever the compiler
// knows a register's address (GPIOE->BSRR). With the address constant, the
// block search below folds away and the access becomes an inlined call of the
// model's own read() or write() at a constant offset: no page table, no
// virtual call. The direct path is open only while a board is bound and
// nothing records or hooks its accesses; otherwise, and for byte or half-word
// accesses, it hands over to the general path, which keeps the recorded
// accesses in program order.
#pragma once

#include <cstdint>

#include "board/stm32f407.h"
#include "board/stm32f407_blocks.h"

namespace hostboard {

// The bound board's chip while its accesses may bypass the general path; null
// otherwise (set by HostBoard).
inline board::Stm32f407* direct_chip = nullptr;

// Calls serve(model, offset) for the model whose block holds the address, or
// returns elsewhere() when no model does: the chip's table of blocks, as the
// bus maps it. Always inlined: only then does a constant address fold the
// search away.
#define TONELOCK_FOLD [[gnu::always_inline]] inline

template <class Serve, class Elsewhere>
TONELOCK_FOLD auto with_model(board::Stm32f407& chip, std::uint32_t address, Serve&& serve, Elsewhere&& elsewhere) {
  return board::serve_block(chip, address, serve, elsewhere);
}

// One aligned word on a model, with the bus's report for a register it lacks.
template <class Model>
TONELOCK_FOLD std::uint32_t direct_read_word(Model& model, std::uint32_t offset, std::uint32_t address) {
  try {
    return model.Model::read(offset);
  } catch (const board::UnmodelledRegister& e) {
    board::Bus::unmodelled_at(address, "read", e);
  }
}

template <class Model>
TONELOCK_FOLD void direct_write_word(Model& model, std::uint32_t offset, std::uint32_t address, std::uint32_t value) {
  try {
    model.Model::write(offset, value, 0xFFFFFFFFu);
  } catch (const board::UnmodelledRegister& e) {
    board::Bus::unmodelled_at(address, "write", e);
  }
}

}  // namespace hostboard

namespace platform::host {

std::uint32_t mmio_read(std::uint32_t address, unsigned size);
void mmio_write(std::uint32_t address, std::uint32_t value, unsigned size);

namespace direct {
struct Read {
  std::uint32_t address;
  template <class Model>
  TONELOCK_FOLD std::uint32_t operator()(Model& model, std::uint32_t offset) const {
    return hostboard::direct_read_word(model, offset, address);
  }
  std::uint32_t operator()() const { return mmio_read(address, 4); }
};
struct Write {
  std::uint32_t address, value;
  template <class Model>
  TONELOCK_FOLD void operator()(Model& model, std::uint32_t offset) const {
    hostboard::direct_write_word(model, offset, address, value);
  }
  void operator()() const { mmio_write(address, value, 4); }
};
}  // namespace direct

TONELOCK_FOLD std::uint32_t direct_read(std::uint32_t address, unsigned size) {
  board::Stm32f407* chip = hostboard::direct_chip;
  if (chip == nullptr || size != 4 || (address & 3u) != 0) [[unlikely]] return mmio_read(address, size);
  const direct::Read read{address};
  return hostboard::with_model(*chip, address, read, read);
}

TONELOCK_FOLD void direct_write(std::uint32_t address, std::uint32_t value, unsigned size) {
  board::Stm32f407* chip = hostboard::direct_chip;
  if (chip == nullptr || size != 4 || (address & 3u) != 0) [[unlikely]] return mmio_write(address, value, size);
  const direct::Write write{address, value};
  hostboard::with_model(*chip, address, write, write);
}

}  // namespace platform::host

#undef TONELOCK_FOLD
