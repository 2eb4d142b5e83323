#include "hostboard/host_board.h"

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

}  // namespace

HostBoard::HostBoard() {
  if (bound != nullptr) throw std::logic_error("a host board is already bound");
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
