// Nested vectored interrupt controller: enable, pending and active state of
// the device's 82 interrupt lines, their priority bytes and the software
// trigger. Offsets are from 0xE000E100 (ISER0); STIR sits at 0xE00.
#pragma once

#include <array>
#include <cstdint>

#include "board/peripheral.h"
#include "board/register_table.h"

namespace board {

class Nvic final : public Peripheral {
 public:
  enum Offset : std::uint32_t {
    ISER = 0x000, ICER = 0x080, ISPR = 0x100, ICPR = 0x180, IABR = 0x200, IP = 0x300, STIR = 0xE00,
  };
  static constexpr unsigned kLines = 82;  // device interrupts 0 to 81
  static constexpr unsigned kWords = 8;   // ISER0-7 and friends; words 3 to 7 read as zero
  static constexpr std::uint8_t kPriorityMask = 0xF0;  // four implemented priority bits

  Nvic();
  void reset();  // a system reset: nothing enabled, pending or active

  std::string_view name() const override { return "NVIC"; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;

  bool enabled(unsigned irq) const { return test(enabled_, irq); }
  bool pending(unsigned irq) const { return test(pending_, irq); }
  bool active(unsigned irq) const { return test(active_, irq); }
  std::uint8_t priority(unsigned irq) const {
    return irq < kLines ? static_cast<std::uint8_t>(regs_[IP + (irq & ~3u)] >> (8 * (irq & 3u))) : 0;
  }

  void set_pending(unsigned irq);
  // A level request that is still asserted keeps the line pending.
  void clear_pending(unsigned irq);
  // true on exception entry (the line leaves pending), false on return (a
  // request still asserted pends it again).
  void set_active(unsigned irq, bool on);

  // The peripheral's request line. A level request pends the interrupt while
  // it is asserted and the interrupt is not active; a rising edge pends it
  // even while active, so a request raised inside the handler is not lost.
  void set_request(unsigned irq, bool asserted);
  bool request(unsigned irq) const { return test(requests_, irq); }

  // The enabled, pending, not active interrupt with the lowest priority value
  // (the lowest number among equals); -1 if there is none.
  int highest_pending() const;

 private:
  static constexpr std::uint32_t kSpan = STIR + 4;
  static const RegisterTable<Nvic, kSpan> kRegisters;

  using Bits = std::array<std::uint32_t, kWords>;
  static bool test(const Bits& bits, unsigned irq) { return irq < kLines && ((bits[irq / 32] >> (irq % 32)) & 1u); }
  static void set(Bits& bits, unsigned irq, bool on);
  static std::uint32_t implemented(unsigned word);
  void repend(unsigned irq);
  // The set/clear words ISER to IABR: views of each line's state, which the
  // core changes too.
  std::uint32_t line_word(std::uint32_t offset) const;
  void write_line_word(std::uint32_t offset, std::uint32_t bits);

  Bits enabled_{}, pending_{}, active_{}, requests_{};
  RegisterFile<kSpan> regs_;  // the priority bytes; STIR's last write
};

}  // namespace board
