// A peripheral that is plain storage: registers with reset values, writable
// bits and access kinds, and nothing else happening. Suits the flash
// interface, the power controller and the system configuration controller as
// this board uses them.
#pragma once

#include <cstdint>
#include <string_view>

#include "board/peripheral.h"
#include "board/register_table.h"

namespace board {

template <std::uint32_t Bytes>
class RegisterBlock final : public Peripheral {
 public:
  using Table = RegisterTable<RegisterBlock, Bytes>;

  RegisterBlock(std::string_view name, const Table& table) : name_(name), table_(table) { table_.reset(regs_); }

  std::string_view name() const override { return name_; }
  void reset() { table_.reset(regs_); }
  std::uint32_t read(std::uint32_t offset) override { return table_.read(*this, regs_, offset); }
  void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override {
    table_.write(*this, regs_, offset, value, lanes);
  }

  // The stored value of a register; 0 for an offset without one.
  std::uint32_t value(std::uint32_t offset) const { return table_.has(offset) ? regs_[offset] : 0; }

 private:
  std::string_view name_;
  const Table& table_;
  RegisterFile<Bytes> regs_;
};

// The models built from plain storage, with the reset values of the reference manual.
using FlashInterface = RegisterBlock<0x18>;       // ACR, KEYR, OPTKEYR, SR, CR, OPTCR
using PowerController = RegisterBlock<0x08>;      // CR, CSR
using SystemConfiguration = RegisterBlock<0x24>;  // MEMRMP, PMC, EXTICR1-4, CMPCR
FlashInterface make_flash_interface();
PowerController make_power_controller();
SystemConfiguration make_syscfg();

}  // namespace board
