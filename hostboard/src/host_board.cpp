#include "hostboard/host_board.h"

#include <fmt/format.h>

#include <stdexcept>

#include "platform/mmio.h"

namespace hostboard {

namespace {
HostBoard* bound = nullptr;

[[noreturn, gnu::noinline]] void no_board() { throw std::logic_error("register access with no host board bound"); }

HostBoard& current() {
  if (bound == nullptr) [[unlikely]] no_board();
  return *bound;
}

// The direct path's memory map must be the bus's: each region's first and
// last word reach the same model at the same offset.
void check_direct_map(board::Stm32f407& chip) {
  for (const board::Bus::Region& r : chip.bus().regions()) {
    for (const std::uint32_t offset : {0u, r.size - 4}) {
      const bool same = with_model(
          chip, r.base + offset,
          [&](auto& model, std::uint32_t at) { return static_cast<board::Peripheral*>(&model) == r.model && at == offset; },
          [] { return false; });
      if (!same)
        throw std::logic_error(fmt::format("the direct register path does not map {} as the bus does", r.model->name()));
    }
  }
}
}  // namespace

HostBoard::HostBoard() {
  if (bound != nullptr) throw std::logic_error("a host board is already bound");
  check_direct_map(chip_);
  bound = this;
  update_observed();
}

HostBoard::~HostBoard() {
  bound = nullptr;
  direct_chip = nullptr;
}

void HostBoard::after(const BusAccess& access) {
  if (recording_) accesses_.push_back(access);
  if (hook_) hook_(access);
}

std::uint32_t HostBoard::read_observed(std::uint32_t address, unsigned size) {
  const std::uint32_t value = chip_.bus().read(address, size);
  after({BusAccess::Kind::read, address, value, size});
  return value;
}

void HostBoard::write_observed(std::uint32_t address, std::uint32_t value, unsigned size) {
  chip_.bus().write(address, value, size);
  after({BusAccess::Kind::write, address, value, size});
}

void HostBoard::wait_pass() {
  ++wait_passes_;
  if (pass_hook_) pass_hook_(wait_passes_);
}

}  // namespace hostboard

namespace platform::host {

std::uint32_t mmio_read(std::uint32_t address, unsigned size) { return hostboard::current().read(address, size); }
void mmio_write(std::uint32_t address, std::uint32_t value, unsigned size) {
  hostboard::current().write(address, value, size);
}
void wait_pass() { hostboard::current().wait_pass(); }

}  // namespace platform::host
