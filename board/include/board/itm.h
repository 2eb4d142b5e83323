// The instrumentation trace macrocell at 0xE0000000: 32 stimulus ports, the
// trace enable and privilege registers, the control register and the lock.
// A write to a stimulus port sends its bytes (one, two or four, lowest
// first) out of that port's byte stream when DEMCR.TRCENA, TCR.ITMENA and
// the port's TER bit are set, stamped with the write's time; a read gives
// FIFOREADY (1 while the ITM is enabled: the model's trace port never
// fills). TER, TPR and TCR take software's writes only after the lock
// access register is written 0xC5ACCE55. Port 0 is where a firmware's
// console goes. Timestamps, synchronisation and DWT packets are not sent.
// It keeps its state through a system reset.
#pragma once

#include <array>
#include <cstdint>

#include "board/byte_stream.h"
#include "board/core_debug.h"
#include "board/peripheral.h"
#include "board/register_table.h"

namespace board {

class Itm final : public Peripheral {
 public:
  enum Offset : std::uint32_t { STIM = 0x000, TER = 0xE00, TPR = 0xE40, TCR = 0xE80, LAR = 0xFB0, LSR = 0xFB4 };
  static constexpr unsigned kPorts = 32;
  static constexpr std::uint32_t kItmEna = 1u << 0;  // TCR
  static constexpr std::uint32_t kUnlockKey = 0xC5ACCE55u;

  explicit Itm(const CoreDebug& debug) : debug_(debug) { reset(); }
  void reset() {
    kRegisters.reset(regs_);
    locked_ = true;
  }

  std::string_view name() const override { return "ITM"; }
  std::uint32_t read(std::uint32_t offset) override { return kRegisters.read(*this, regs_, offset); }
  void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override {
    kRegisters.write(*this, regs_, offset, value, lanes);
  }
  std::uint32_t peek(std::uint32_t offset) const override { return kRegisters.peek(*this, regs_, offset); }

  static constexpr std::uint32_t kSpan = LSR + 4;
  static constexpr std::size_t kRowCount = kPorts + 5;
  static const std::array<RegisterRow<Itm>, kRowCount> kRows;
  static const RegisterTable<Itm, kSpan> kRegisters;

  // The bytes a stimulus port sends.
  ByteStream& port(unsigned n) { return ports_[n]; }
  void set_clock(const BoardTime* time) {
    for (ByteStream& p : ports_) p.set_clock(time);
  }
  bool enabled() const { return debug_.trace_enabled() && (regs_[TCR] & kItmEna) != 0; }

 private:
  static constexpr std::array<RegisterRow<Itm>, kRowCount> make_rows();
  void stimulus(Written w);
  void protect(Written w) {
    if (locked_) regs_[w.offset] = w.before;
  }

  const CoreDebug& debug_;
  RegisterFile<kSpan> regs_;
  bool locked_ = true;
  std::array<ByteStream, kPorts> ports_;
};

constexpr std::array<RegisterRow<Itm>, Itm::kRowCount> Itm::make_rows() {
  using Row = RegisterRow<Itm>;
  std::array<Row, kRowCount> rows{};
  for (unsigned n = 0; n < kPorts; ++n) {
    rows[n] = Row{.name = "STIM",
                  .offset = STIM + 4 * n,
                  .access = Access::write_only,
                  .fields = {{"STIMULUS", 0, 32}},
                  .read = [](const Itm& itm, std::uint32_t, std::uint32_t) -> std::uint32_t { return itm.enabled() ? 1 : 0; },
                  .written = [](Itm& itm, Written w) { itm.stimulus(w); },
                  .number = static_cast<int>(n)};
  }
  rows[kPorts] = Row{.name = "TER",
                     .offset = TER,
                     .fields = {{.name = "STIMENA", .count = 32}},
                     .written = [](Itm& itm, Written w) { itm.protect(w); }};
  rows[kPorts + 1] = Row{.name = "TPR",
                         .offset = TPR,
                         .fields = {{"PRIVMASK", 0, 4}},
                         .written = [](Itm& itm, Written w) { itm.protect(w); }};
  rows[kPorts + 2] = Row{.name = "TCR",
                         .offset = TCR,
                         .fields = {{"ITMENA", 0}, {"TSENA", 1}, {"SYNCENA", 2}, {"TXENA", 3}, {"SWOENA", 4},
                                    {"TSPrescale", 8, 2}, {"GTSFREQ", 10, 2}, {"TraceBusID", 16, 7},
                                    {"BUSY", 23, 1, Access::read_only}},
                         .written = [](Itm& itm, Written w) { itm.protect(w); }};
  rows[kPorts + 3] = Row{.name = "LAR",
                         .offset = LAR,
                         .access = Access::write_only,
                         .fields = {{"KEY", 0, 32}},
                         .written = [](Itm& itm, Written w) { itm.locked_ = w.data != kUnlockKey; }};
  // The lock is implemented (SLI) and, until unlocked, set (SLK).
  rows[kPorts + 4] = Row{.name = "LSR",
                         .offset = LSR,
                         .access = Access::read_only,
                         .fields = {{"SLI", 0}, {"SLK", 1}, {"nTT", 2}},
                         .read = [](const Itm& itm, std::uint32_t, std::uint32_t) -> std::uint32_t {
                           return 1u | (itm.locked_ ? 2u : 0u);
                         }};
  return rows;
}
inline constexpr std::array<RegisterRow<Itm>, Itm::kRowCount> Itm::kRows = Itm::make_rows();
inline constexpr RegisterTable<Itm, Itm::kSpan> Itm::kRegisters{Itm::kRows};

}  // namespace board
