// The data watchpoint and trace unit at 0xE0001000, as far as software uses
// it: CYCCNT counts core cycles while DEMCR.TRCENA and CTRL.CYCCNTENA are
// both set, exactly as board time counts them (an access reads the count at
// its own instruction's cycle), wrapping at 32 bits; a write sets it. The
// other profiling counters (CPI, exception, sleep, load-store, folded
// instructions) do not count and read what was last written to them, PCSR
// reads 0, and the four comparators only store their settings (they match
// nothing). Like the core's debug registers, it keeps its state through a
// system reset.
#pragma once

#include <cstdint>

#include "board/board_time.h"
#include "board/core_debug.h"
#include "board/peripheral.h"
#include "board/register_table.h"

namespace board {

class Dwt final : public Peripheral {
 public:
  enum Offset : std::uint32_t {
    CTRL = 0x00, CYCCNT = 0x04, CPICNT = 0x08, EXCCNT = 0x0C, SLEEPCNT = 0x10, LSUCNT = 0x14, FOLDCNT = 0x18,
    PCSR = 0x1C, COMP0 = 0x20, MASK0 = 0x24, FUNCTION0 = 0x28,
  };
  static constexpr std::uint32_t kCycCntEna = 1u << 0;
  static constexpr std::uint32_t kCtrlReset = 4u << 28;  // NUMCOMP: four comparators

  explicit Dwt(CoreDebug& debug);
  Dwt(const Dwt&) = delete;
  Dwt& operator=(const Dwt&) = delete;
  void reset();  // a power-on reset: counter stopped at 0
  // Board time, from which the cycle counter counts.
  void set_clock(const BoardTime* time) {
    const std::uint32_t count = cyccnt();
    time_ = time;
    set_cyccnt(count);
  }

  std::string_view name() const override { return "DWT"; }
  std::uint32_t read(std::uint32_t offset) override { return kRegisters.read(*this, regs_, offset); }
  void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override {
    kRegisters.write(*this, regs_, offset, value, lanes);
  }
  std::uint32_t peek(std::uint32_t offset) const override { return kRegisters.peek(*this, regs_, offset); }

  static constexpr std::uint32_t kSpan = FUNCTION0 + 3 * 0x10 + 4;
  static const std::array<RegisterRow<Dwt>, 8 + 3 * 4> kRows;
  static const RegisterTable<Dwt, kSpan> kRegisters;

  std::uint32_t cyccnt() const { return counting_ ? static_cast<std::uint32_t>(now() - base_) : held_; }
  bool cycle_counting() const { return counting_; }

 private:
  static constexpr std::array<RegisterRow<Dwt>, 8 + 3 * 4> make_rows();
  std::uint64_t now() const { return time_ != nullptr ? time_->cycles().value : 0; }
  // The counter starts or stops as TRCENA and CYCCNTENA say now.
  void settle();
  void set_cyccnt(std::uint32_t value) {
    held_ = value;
    base_ = now() - value;
  }

  const CoreDebug& debug_;
  const BoardTime* time_ = nullptr;
  RegisterFile<kSpan> regs_;
  bool counting_ = false;
  std::uint64_t base_ = 0;  // the board cycle at which a running counter was 0 (mod 2^32)
  std::uint32_t held_ = 0;  // the count while stopped
};

constexpr std::array<RegisterRow<Dwt>, 8 + 3 * 4> Dwt::make_rows() {
  using Row = RegisterRow<Dwt>;
  std::array<Row, 8 + 3 * 4> rows{};
  rows[0] = Row{.name = "CTRL",
                .offset = CTRL,
                .reset = kCtrlReset,
                .fields = {{"CYCCNTENA", 0}, {"POSTPRESET", 1, 4}, {"POSTINIT", 5, 4}, {"CYCTAP", 9}, {"SYNCTAP", 10, 2},
                           {"PCSAMPLENA", 12}, {"EXCTRCENA", 16}, {"CPIEVTENA", 17}, {"EXCEVTENA", 18},
                           {"SLEEPEVTENA", 19}, {"LSUEVTENA", 20}, {"FOLDEVTENA", 21}, {"CYCEVTENA", 22},
                           {"NOPRFCNT", 24, 1, Access::read_only}, {"NOCYCCNT", 25, 1, Access::read_only},
                           {"NOEXTTRIG", 26, 1, Access::read_only}, {"NOTRCPKT", 27, 1, Access::read_only},
                           {"NUMCOMP", 28, 4, Access::read_only}},
                .written = [](Dwt& d, Written) { d.settle(); }};
  rows[1] = Row{.name = "CYCCNT",
                .offset = CYCCNT,
                .fields = {{"CYCCNT", 0, 32}},
                .read = [](const Dwt& d, std::uint32_t, std::uint32_t) { return d.cyccnt(); },
                .written = [](Dwt& d, Written w) { d.set_cyccnt((d.cyccnt() & ~w.lanes) | w.data); }};
  rows[2] = Row{.name = "CPICNT", .offset = CPICNT, .fields = {{"CPICNT", 0, 8}}};
  rows[3] = Row{.name = "EXCCNT", .offset = EXCCNT, .fields = {{"EXCCNT", 0, 8}}};
  rows[4] = Row{.name = "SLEEPCNT", .offset = SLEEPCNT, .fields = {{"SLEEPCNT", 0, 8}}};
  rows[5] = Row{.name = "LSUCNT", .offset = LSUCNT, .fields = {{"LSUCNT", 0, 8}}};
  rows[6] = Row{.name = "FOLDCNT", .offset = FOLDCNT, .fields = {{"FOLDCNT", 0, 8}}};
  rows[7] = Row{.name = "PCSR", .offset = PCSR, .access = Access::read_only, .fields = {{"EIASAMPLE", 0, 32}}};
  for (unsigned n = 0; n < 4; ++n) {
    const std::uint32_t at = COMP0 + 0x10 * n;
    rows[8 + 3 * n] = Row{.name = "COMP", .offset = at, .fields = {{"COMP", 0, 32}}, .number = static_cast<int>(n)};
    rows[9 + 3 * n] = Row{.name = "MASK", .offset = at + 4, .fields = {{"MASK", 0, 5}}, .number = static_cast<int>(n)};
    rows[10 + 3 * n] = Row{.name = "FUNCTION",
                           .offset = at + 8,
                           .fields = {{"FUNCTION", 0, 4}, {"EMITRANGE", 5}, {"CYCMATCH", 7}, {"DATAVMATCH", 8},
                                      {"LNK1ENA", 9, 1, Access::read_only}, {"DATAVSIZE", 10, 2},
                                      {"DATAVADDR0", 12, 4}, {"DATAVADDR1", 16, 4},
                                      {"MATCHED", 24, 1, Access::read_only}},
                           .number = static_cast<int>(n)};
  }
  return rows;
}
inline constexpr std::array<RegisterRow<Dwt>, 8 + 3 * 4> Dwt::kRows = Dwt::make_rows();
inline constexpr RegisterTable<Dwt, Dwt::kSpan> Dwt::kRegisters{Dwt::kRows};

}  // namespace board
