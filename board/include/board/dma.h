// A DMA controller (DMA1, DMA2) as far as a firmware that sets it up needs:
// the interrupt status and clear registers and each of the eight streams'
// configuration, stored as written. Transfers are not modelled: enabling a
// stream (SxCR.EN) is the board's limit and throws ModelLimit, so that a
// firmware relying on one stops with that said rather than waiting for data
// that never moves. No interrupt flag ever rises.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "board/peripheral.h"
#include "board/register_table.h"

namespace board {

class Dma final : public Peripheral {
 public:
  enum Offset : std::uint32_t { LISR = 0x00, HISR = 0x04, LIFCR = 0x08, HIFCR = 0x0C, S0CR = 0x10 };
  static constexpr unsigned kStreams = 8;
  static constexpr std::uint32_t kStreamStride = 0x18;
  // Within a stream's registers.
  enum StreamOffset : std::uint32_t { CR = 0x00, NDTR = 0x04, PAR = 0x08, M0AR = 0x0C, M1AR = 0x10, FCR = 0x14 };

  explicit Dma(std::string name) : name_(std::move(name)) { reset(); }
  void reset() { kRegisters.reset(regs_); }

  std::string_view name() const override { return name_; }
  std::uint32_t read(std::uint32_t offset) override { return kRegisters.read(*this, regs_, offset); }
  void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override {
    kRegisters.write(*this, regs_, offset, value, lanes);
  }
  std::uint32_t peek(std::uint32_t offset) const override { return kRegisters.peek(*this, regs_, offset); }

  static constexpr std::uint32_t kSpan = S0CR + kStreams * kStreamStride;
  static constexpr std::size_t kRowCount = 4 + 6 * kStreams;
  static const std::array<RegisterRow<Dma>, kRowCount> kRows;
  static const RegisterTable<Dma, kSpan> kRegisters;

 private:
  static constexpr std::array<RegisterRow<Dma>, kRowCount> make_rows();
  void stream_enabled(Written w);

  std::string name_;
  RegisterFile<kSpan> regs_;
};

#define TONELOCK_DMA_FLAGS(p, n) {p "FEIF" #n, p "DMEIF" #n, p "TEIF" #n, p "HTIF" #n, p "TCIF" #n}
#define TONELOCK_DMA_STREAM(n) {"S" #n "CR", "S" #n "NDTR", "S" #n "PAR", "S" #n "M0AR", "S" #n "M1AR", "S" #n "FCR"}
constexpr std::array<RegisterRow<Dma>, Dma::kRowCount> Dma::make_rows() {
  using Row = RegisterRow<Dma>;
  std::array<Row, kRowCount> rows{};
  // Streams 0 and 1 (4 and 5) at bits 0 and 6, streams 2 and 3 (6 and 7) at 16 and 22.
  constexpr std::uint8_t kFirstBit[4] = {0, 6, 16, 22};
  constexpr std::uint8_t kFlagBit[5] = {0, 2, 3, 4, 5};
  constexpr const char* kFlags[2][kStreams][5] = {
      {TONELOCK_DMA_FLAGS("", 0), TONELOCK_DMA_FLAGS("", 1), TONELOCK_DMA_FLAGS("", 2), TONELOCK_DMA_FLAGS("", 3),
       TONELOCK_DMA_FLAGS("", 4), TONELOCK_DMA_FLAGS("", 5), TONELOCK_DMA_FLAGS("", 6), TONELOCK_DMA_FLAGS("", 7)},
      {TONELOCK_DMA_FLAGS("C", 0), TONELOCK_DMA_FLAGS("C", 1), TONELOCK_DMA_FLAGS("C", 2), TONELOCK_DMA_FLAGS("C", 3),
       TONELOCK_DMA_FLAGS("C", 4), TONELOCK_DMA_FLAGS("C", 5), TONELOCK_DMA_FLAGS("C", 6), TONELOCK_DMA_FLAGS("C", 7)}};
  constexpr const char* kStreamRegisters[kStreams][6] = {
      TONELOCK_DMA_STREAM(0), TONELOCK_DMA_STREAM(1), TONELOCK_DMA_STREAM(2), TONELOCK_DMA_STREAM(3),
      TONELOCK_DMA_STREAM(4), TONELOCK_DMA_STREAM(5), TONELOCK_DMA_STREAM(6), TONELOCK_DMA_STREAM(7)};
  const struct {
    const char* name;
    std::uint32_t offset;
    bool clear;
    unsigned first_stream;
  } banks[] = {{"LISR", LISR, false, 0}, {"HISR", HISR, false, 4}, {"LIFCR", LIFCR, true, 0}, {"HIFCR", HIFCR, true, 4}};
  std::size_t n = 0;
  for (const auto& bank : banks) {
    FieldList fields;
    for (unsigned s = 0; s < 4; ++s)
      for (unsigned f = 0; f < 5; ++f)
        fields.add({.name = kFlags[bank.clear ? 1 : 0][bank.first_stream + s][f],
                    .lsb = static_cast<std::uint8_t>(kFirstBit[s] + kFlagBit[f])});
    // The flags never rise, so the clear bits only store nothing.
    rows[n++] = Row{.name = bank.name,
                    .offset = bank.offset,
                    .access = bank.clear ? Access::write_only : Access::read_only,
                    .fields = fields};
  }
  for (unsigned s = 0; s < kStreams; ++s) {
    const std::uint32_t at = S0CR + s * kStreamStride;
    const auto* names = kStreamRegisters[s];
    rows[n++] = Row{.name = names[0],
                    .offset = at + CR,
                    .fields = {{"EN", 0}, {"DMEIE", 1}, {"TEIE", 2}, {"HTIE", 3}, {"TCIE", 4}, {"PFCTRL", 5},
                               {"DIR", 6, 2}, {"CIRC", 8}, {"PINC", 9}, {"MINC", 10}, {"PSIZE", 11, 2},
                               {"MSIZE", 13, 2}, {"PINCOS", 15}, {"PL", 16, 2}, {"DBM", 18}, {"CT", 19},
                               {"PBURST", 21, 2}, {"MBURST", 23, 2}, {"CHSEL", 25, 3}},
                    .written = [](Dma& d, Written w) { d.stream_enabled(w); }};
    rows[n++] = Row{.name = names[1], .offset = at + NDTR, .fields = {{"NDT", 0, 16}}};
    rows[n++] = Row{.name = names[2], .offset = at + PAR, .fields = {{"PA", 0, 32}}};
    rows[n++] = Row{.name = names[3], .offset = at + M0AR, .fields = {{"M0A", 0, 32}}};
    rows[n++] = Row{.name = names[4], .offset = at + M1AR, .fields = {{"M1A", 0, 32}}};
    rows[n++] = Row{.name = names[5],
                    .offset = at + FCR,
                    .reset = 0x21,
                    .fields = {{"FTH", 0, 2}, {"DMDIS", 2}, {"FS", 3, 3, Access::read_only}, {"FEIE", 7}}};
  }
  if (n != kRowCount) throw "the DMA controller's rows are miscounted";
  return rows;
}
#undef TONELOCK_DMA_FLAGS
#undef TONELOCK_DMA_STREAM
inline constexpr std::array<RegisterRow<Dma>, Dma::kRowCount> Dma::kRows = Dma::make_rows();
inline constexpr RegisterTable<Dma, Dma::kSpan> Dma::kRegisters{Dma::kRows};

}  // namespace board
