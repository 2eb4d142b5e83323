// The DMA controllers as storage a firmware can set up, and the board's
// limit when a stream would move data; the CRC unit's words.
#include <gtest/gtest.h>

#include <string>

#include "board/crc.h"
#include "board/dma.h"

namespace {

using board::Crc;
using board::Dma;

constexpr std::uint32_t kWord = 0xFFFFFFFFu;

TEST(Dma, StreamsStoreTheirSetUpAndEnablingOneIsTheBoardsLimit) {
  Dma dma{"DMA2"};
  const std::uint32_t s3 = Dma::S0CR + 3 * Dma::kStreamStride;
  EXPECT_EQ(dma.read(s3 + Dma::FCR), 0x21u) << "FIFO threshold 1/2, FIFO empty";
  dma.write(s3 + Dma::NDTR, 0x12345, kWord);
  dma.write(s3 + Dma::PAR, 0x4000440Cu, kWord);
  dma.write(s3 + Dma::M0AR, 0x20000000u, kWord);
  dma.write(s3 + Dma::CR, (4u << 25) | (1u << 10) | (1u << 6), kWord);  // channel 4, memory increment, memory to peripheral
  EXPECT_EQ(dma.read(s3 + Dma::NDTR), 0x2345u);
  EXPECT_EQ(dma.read(s3 + Dma::PAR), 0x4000440Cu);
  EXPECT_EQ(Dma::kRegisters.row("S3CR").offset, s3);
  dma.write(Dma::LIFCR, kWord, kWord);  // clearing flags that never rose
  EXPECT_EQ(dma.read(Dma::LISR), 0u);
  try {
    dma.write(s3 + Dma::CR, dma.read(s3 + Dma::CR) | 1u, kWord);
    ADD_FAILURE() << "no limit";
  } catch (const board::ModelLimit& e) {
    EXPECT_EQ(std::string(e.what()), "DMA2 stream 3 enabled: DMA transfers are not modelled");
  }
  EXPECT_EQ(dma.read(s3 + Dma::CR) & 1u, 0u);
}

// Known results of the unit: CRC-32 (0x04C11DB7), MSB first, from 0xFFFFFFFF.
TEST(Crc, WordsGoThroughTheCrcAndResetStartsAgain) {
  Crc crc;
  crc.write(Crc::DR, 0x12345678u, kWord);
  EXPECT_EQ(crc.read(Crc::DR), 0xDF8A8A2Bu);
  crc.write(Crc::CR, 1, kWord);
  EXPECT_EQ(crc.read(Crc::DR), 0xFFFFFFFFu);
  crc.write(Crc::DR, 0, kWord);
  EXPECT_EQ(crc.read(Crc::DR), 0xC704DD7Bu);
  crc.write(Crc::IDR, 0x1AB, kWord);
  EXPECT_EQ(crc.read(Crc::IDR), 0xABu);
}

}  // namespace
