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
  static constexpr unsigned kLineWords = (kLines + 31) / 32;  // the words that have lines
  static constexpr std::uint8_t kPriorityMask = 0xF0;  // four implemented priority bits

  Nvic();
  void reset();  // a system reset: nothing enabled, pending or active

  std::string_view name() const override { return "NVIC"; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
  std::uint32_t peek(std::uint32_t offset) const override { return kRegisters.peek(*this, regs_, offset); }

  static constexpr std::uint32_t kSpan = STIR + 4;
  static constexpr std::uint32_t kIpEnd = 0x3F0;  // 240 priority bytes; those of absent lines read as zero
  // ISER0-7 to IABR0-7, the priority words and STIR.
  static constexpr std::size_t kRowCount = 5 * kWords + (kIpEnd - IP) / 4 + 1;
  static const std::array<RegisterRow<Nvic>, kRowCount> kRows;
  static const RegisterTable<Nvic, kSpan> kRegisters;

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
  using Bits = std::array<std::uint32_t, kWords>;
  static bool test(const Bits& bits, unsigned irq) { return irq < kLines && ((bits[irq / 32] >> (irq % 32)) & 1u); }
  static void set(Bits& bits, unsigned irq, bool on);
  static std::uint32_t implemented(unsigned word);
  void repend(unsigned irq);
  static constexpr std::array<RegisterRow<Nvic>, kRowCount> make_rows();
  // The set/clear words ISER to IABR: views of each line's state, which the
  // core changes too.
  std::uint32_t line_word(std::uint32_t offset) const;
  void write_line_word(std::uint32_t offset, std::uint32_t bits);

  Bits enabled_{}, pending_{}, active_{}, requests_{};
  RegisterFile<kSpan> regs_;  // the priority bytes; STIR's last write
};

// ISER0-7 to IABR0-7 (words 3 to 7 read as zero), the 240 priority bytes
// (those of absent lines read as zero) and the software trigger. The line
// words are views of each line's state, which the core changes too.
constexpr std::array<RegisterRow<Nvic>, Nvic::kRowCount> Nvic::make_rows() {
  using Row = RegisterRow<Nvic>;
  std::array<Row, kRowCount> rows{};
  std::size_t n = 0;
  const struct {
    const char* name;
    std::uint32_t offset;
    const char* field;
  } banks[] = {{"ISER", ISER, "SETENA"}, {"ICER", ICER, "CLRENA"}, {"ISPR", ISPR, "SETPEND"},
               {"ICPR", ICPR, "CLRPEND"}, {"IABR", IABR, "ACTIVE"}};
  for (const auto& bank : banks) {
    for (std::uint32_t word = 0; word < kWords; ++word) {
      const unsigned lines = 32 * word >= kLines ? 0 : kLines - 32 * word >= 32 ? 32 : kLines - 32 * word;
      Row& row = rows[n++];
      row = Row{.name = bank.name,
                .offset = bank.offset + 4 * word,
                .access = bank.offset == IABR ? Access::read_only : Access::read_write,
                .read = [](const Nvic& nvic, std::uint32_t offset, std::uint32_t) { return nvic.line_word(offset); },
                .written = [](Nvic& nvic, Written w) { nvic.write_line_word(w.offset, w.data); },
                .number = static_cast<int>(word)};
      if (lines > 0)
        row.fields = {{.name = bank.field, .width = static_cast<std::uint8_t>(lines)}};
    }
  }
  // Four priority bytes a word, four implemented bits each.
  for (std::uint32_t offset = IP; offset < kIpEnd; offset += 4) {
    const unsigned first = (offset - IP), lines = first >= kLines ? 0 : kLines - first >= 4 ? 4 : kLines - first;
    Row& row = rows[n++];
    row = Row{.name = "IPR", .offset = offset, .number = static_cast<int>(first / 4)};
    if (lines > 0)
      row.fields = {{.name = "PRI_", .lsb = 4, .width = 4, .count = static_cast<std::uint8_t>(lines), .stride = 8,
                     .first = static_cast<std::uint8_t>(first)}};
  }
  rows[n++] = Row{.name = "STIR",
                  .offset = STIR,
                  .access = Access::write_only,
                  .fields = {{"INTID", 0, 9}},
                  .written = [](Nvic& nvic, Written w) { nvic.set_pending(w.data & 0x1FFu); }};
  if (n != kRowCount) throw "the interrupt controller's rows are miscounted";
  return rows;
}
inline constexpr std::array<RegisterRow<Nvic>, Nvic::kRowCount> Nvic::kRows = Nvic::make_rows();
inline constexpr RegisterTable<Nvic, Nvic::kSpan> Nvic::kRegisters{Nvic::kRows};

}  // namespace board
