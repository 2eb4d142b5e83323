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
  std::uint32_t peek(std::uint32_t offset) const override { return kRegisters.peek(*this, regs_, offset); }

  // An edge on a line's selected input. Returns true when it makes an
  // interrupt request (the line is pending and unmasked); an event is counted.
  bool edge(unsigned line, bool rising);
  std::uint32_t imr() const { return regs_[IMR]; }
  std::uint32_t emr() const { return regs_[EMR]; }
  std::uint32_t rtsr() const { return regs_[RTSR]; }
  std::uint32_t ftsr() const { return regs_[FTSR]; }
  std::uint32_t pending() const { return regs_[PR]; }
  std::uint64_t events() const { return events_; }

  static constexpr std::uint32_t kSpan = PR + 4;
  static const RegisterRow<Exti> kRows[];
  static const RegisterTable<Exti, kSpan> kRegisters;

 private:
  RegisterFile<kSpan> regs_;
  std::uint64_t events_ = 0;
};

// Lines 0 to 22 in every register.
inline constexpr RegisterRow<Exti> Exti::kRows[] = {
    {.name = "IMR", .offset = IMR, .fields = {{.name = "MR", .count = 23}}},
    {.name = "EMR", .offset = EMR, .fields = {{.name = "MR", .count = 23}}},
    {.name = "RTSR", .offset = RTSR, .fields = {{.name = "TR", .count = 23}}},
    {.name = "FTSR", .offset = FTSR, .fields = {{.name = "TR", .count = 23}}},
    // Setting a bit that was 0 while the line is unmasked makes it pending.
    {.name = "SWIER",
     .offset = SWIER,
     .fields = {{.name = "SWIER", .count = 23}},
     .written = [](Exti& e, Written w) { e.regs_[PR] |= w.data & kLines & ~w.before & e.regs_[IMR]; }},
    // Writing 1 clears the pending bit and the software request with it.
    {.name = "PR",
     .offset = PR,
     .access = Access::write_one_to_clear,
     .fields = {{.name = "PR", .count = 23}},
     .written = [](Exti& e, Written w) { e.regs_[SWIER] &= ~(w.data & kLines); }},
};
inline constexpr RegisterTable<Exti, Exti::kSpan> Exti::kRegisters{Exti::kRows};

}  // namespace board
