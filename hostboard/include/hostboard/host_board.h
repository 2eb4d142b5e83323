// Binds the platform layer's host registers to a set of board models, so the
// firmware's own sources run natively against them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "board/stm32f407.h"
#include "hostboard/direct_registers.h"

namespace hostboard {

struct BusAccess {
  enum class Kind : std::uint8_t { read, write };
  Kind kind;
  std::uint32_t address;
  std::uint32_t value;
  unsigned size;
  bool operator==(const BusAccess&) const = default;
};

// One board at a time is bound; constructing a HostBoard binds it and
// destroying it unbinds it. Accesses with no board bound throw.
class HostBoard {
 public:
  HostBoard();
  ~HostBoard();
  HostBoard(const HostBoard&) = delete;
  HostBoard& operator=(const HostBoard&) = delete;

  board::Stm32f407& chip() { return chip_; }

  // Every register access, in program order, while recording is on.
  void record(bool on) {
    recording_ = on;
    update_observed();
  }
  const std::vector<BusAccess>& accesses() const { return accesses_; }

  // Passes of the firmware's counted busy waits.
  std::uint64_t wait_passes() const { return wait_passes_; }

  // Runs after every register access: the place where a test stops the
  // firmware (by throwing) or delivers an interrupt.
  using AccessHook = std::function<void(const BusAccess&)>;
  void on_access(AccessHook hook) {
    hook_ = std::move(hook);
    update_observed();
  }
  using PassHook = std::function<void(std::uint64_t passes)>;
  void on_wait_pass(PassHook hook) { pass_hook_ = std::move(hook); }

  // Called by the platform binding for addresses the compiler does not know
  // (registers named at constant addresses take direct_registers.h while
  // nothing watches). With nothing watching, an access goes straight to the bus.
  std::uint32_t read(std::uint32_t address, unsigned size) {
    if (observed_) [[unlikely]] return read_observed(address, size);
    return chip_.bus().read(address, size);
  }
  void write(std::uint32_t address, std::uint32_t value, unsigned size) {
    if (observed_) [[unlikely]] return write_observed(address, value, size);
    chip_.bus().write(address, value, size);
  }
  void wait_pass();

 private:
  std::uint32_t read_observed(std::uint32_t address, unsigned size);
  void write_observed(std::uint32_t address, std::uint32_t value, unsigned size);
  void after(const BusAccess& access);
  void update_observed() {
    observed_ = recording_ || hook_;
    direct_chip = observed_ ? nullptr : &chip_;
  }

  board::Stm32f407 chip_;
  bool recording_ = false;
  bool observed_ = false;  // recording or hooked: accesses are reported
  std::vector<BusAccess> accesses_;
  std::uint64_t wait_passes_ = 0;
  AccessHook hook_;
  PassHook pass_hook_;
};

}  // namespace hostboard
