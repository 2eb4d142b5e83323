// The CRC calculation unit: each word written to DR goes through the CRC-32
// of polynomial 0x04C11DB7, most significant bit first, from 0xFFFFFFFF
// (CR.RESET starts again); DR reads the result. IDR is a byte of storage.
// A narrow write feeds a whole word, with the lanes not written as 0.
#pragma once

#include <cstdint>

#include "board/register_block.h"

namespace board {

class Crc final : public RegisterBlock<Crc, 0x0C> {
 public:
  enum Offset : std::uint32_t { DR = 0x00, IDR = 0x04, CR = 0x08 };
  static constexpr std::uint32_t kPolynomial = 0x04C11DB7u;
  Crc() { reset(); }
  std::string_view name() const override { return "CRC"; }
  static const RegisterRow<Crc> kRows[];
  static const RegisterTable<Crc, kSpan> kRegisters;

  static constexpr std::uint32_t step(std::uint32_t crc, std::uint32_t word) {
    crc ^= word;
    for (int bit = 0; bit < 32; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ kPolynomial : crc << 1;
    return crc;
  }

 private:
  void fed(Written w) { registers()[DR] = step(w.before, w.data); }
  void reset_requested() { registers()[DR] = 0xFFFFFFFFu; }
};

inline constexpr RegisterRow<Crc> Crc::kRows[] = {
    {.name = "DR", .offset = DR, .reset = 0xFFFFFFFFu, .fields = {{"DR", 0, 32}}, .written = [](Crc& c, Written w) { c.fed(w); }},
    {.name = "IDR", .offset = IDR, .fields = {{"IDR", 0, 8}}},
    {.name = "CR",
     .offset = CR,
     .access = Access::write_only,
     .fields = {{"RESET", 0}},
     .written =
         [](Crc& c, Written w) {
           if (w.data & 1u) c.reset_requested();
         }},
};
inline constexpr RegisterTable<Crc, Crc::kSpan> Crc::kRegisters{Crc::kRows};

}  // namespace board
