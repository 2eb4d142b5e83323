// External interrupt and event controller: 23 lines of masks, edge selection
// and the pending register (cleared by writing 1).
#pragma once

#include <cstdint>

#include "board/peripheral.h"
#include "board/register_table.h"

namespace board {

class Exti final : public Peripheral {
 public:
  enum Offset : std::uint32_t { IMR = 0x00, EMR = 0x04, RTSR = 0x08, FTSR = 0x0C, SWIER = 0x10, PR = 0x14 };
  static constexpr std::uint32_t kLines = 0x007FFFFFu;

  Exti();
  void reset();  // a system reset

  std::string_view name() const override { return "EXTI"; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;

  // An edge on a line's selected input. Returns true when it makes an
  // interrupt request (the line is pending and unmasked); an event is counted.
  bool edge(unsigned line, bool rising);
  std::uint32_t imr() const { return regs_[IMR]; }
  std::uint32_t emr() const { return regs_[EMR]; }
  std::uint32_t rtsr() const { return regs_[RTSR]; }
  std::uint32_t ftsr() const { return regs_[FTSR]; }
  std::uint32_t pending() const { return regs_[PR]; }
  std::uint64_t events() const { return events_; }

 private:
  static const RegisterTable<Exti, 0x18> kRegisters;
  RegisterFile<0x18> regs_;
  std::uint64_t events_ = 0;
};

}  // namespace board
