// A serial port counted in its bus clocks: the frame's length from BRR,
// OVER8, M, parity and the stop bits; the receiver's RXNE, overrun and idle
// line with the chip's clearing sequence; parity as the sender makes it; a
// receiver that is off; the interrupt line.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "board/nvic.h"
#include "board/usart.h"

namespace {

using board::Usart;

constexpr std::uint32_t kWord = 0xFFFFFFFFu;

struct FrameCase {
  const char* what;
  std::uint32_t brr, cr1, stop;
  std::uint64_t clocks;
};

// BRR 365 is 16 x USARTDIV 22.8125: a bit of 365 bus clocks.
const FrameCase kFrames[] = {
    {"8N1", 365, 0, 0, 3650},
    {"9 data bits", 365, Usart::kM, 0, 4015},
    {"8 bits with parity (7 of data)", 365, Usart::kPce, 0, 3650},
    {"2 stop bits", 365, 0, 2, 4015},
    {"half a stop bit", 365, 0, 1, 3468},        // 9.5 bits, rounded up
    {"one and a half stop bits", 365, 0, 3, 3833},  // 10.5 bits, rounded up
    {"8x oversampling: USARTDIV 22 + 5/8", 0x165, Usart::kOver8, 0, 1810},
    {"no baud clock (USARTDIV below 1)", 0x00F, 0, 0, 0},
};

TEST(Usart, FrameLengthFromTheBaudRateAndFormat) {
  for (const FrameCase& c : kFrames) {
    SCOPED_TRACE(c.what);
    Usart u{"USART2"};
    u.write(Usart::BRR, c.brr, kWord);
    u.write(Usart::CR1, c.cr1, kWord);
    u.write(Usart::CR2, c.stop << 12, kWord);
    EXPECT_EQ(u.frame_clocks(), c.clocks);
  }
}

class Receiver : public ::testing::Test {
 protected:
  void SetUp() override {
    u.write(Usart::BRR, 160, kWord);  // 1600 clocks a frame
    u.write(Usart::CR1, Usart::kUe | Usart::kRe | Usart::kRxneie, kWord);
    u.interrupt_lines()[0].connect(nvic, 38);
  }
  std::uint32_t sr() { return u.read(Usart::SR); }
  Usart u{"USART2"};
  board::Nvic nvic;
};

TEST_F(Receiver, FedBytesArriveAFrameApartWithOverrunAndIdle) {
  const std::array<std::uint8_t, 2> bytes{'a', 'b'};
  u.feed(bytes);
  EXPECT_EQ(u.clocks_to_next_event(), 1600u);
  u.advance(1599);
  EXPECT_EQ(sr() & Usart::kRxne, 0u);
  u.advance(1);
  EXPECT_EQ(sr() & (Usart::kRxne | Usart::kOre), Usart::kRxne);
  EXPECT_TRUE(nvic.request(38));
  u.advance(1600);  // 'b' finds DR full: lost
  EXPECT_EQ(sr() & (Usart::kRxne | Usart::kOre), Usart::kRxne | Usart::kOre);
  EXPECT_EQ(u.peek(Usart::DR), 'a');
  // Reading SR, then DR, clears RXNE and the overrun.
  sr();
  EXPECT_EQ(u.read(Usart::DR), 'a');
  EXPECT_EQ(sr() & (Usart::kRxne | Usart::kOre), 0u);
  EXPECT_FALSE(nvic.request(38));
  // A frame of idle line after the last byte.
  EXPECT_EQ(sr() & Usart::kIdle, 0u);
  u.advance(1600);
  EXPECT_NE(sr() & Usart::kIdle, 0u);
  u.read(Usart::DR);
  EXPECT_EQ(sr() & Usart::kIdle, 0u);
  u.advance(10'000);
  EXPECT_EQ(sr() & Usart::kIdle, 0u) << "IDLE rises once after data";
  EXPECT_EQ(u.clocks_to_next_event(), board::kNoClocks);
}

TEST_F(Receiver, ADataReadWithoutAStatusReadLeavesTheOverrun) {
  u.receive('x');
  u.receive('y');
  EXPECT_NE(u.sr() & Usart::kOre, 0u);
  EXPECT_EQ(u.read(Usart::DR), 'x');
  EXPECT_EQ(u.sr() & (Usart::kRxne | Usart::kOre), Usart::kOre) << "ORE needs SR read first";
  EXPECT_TRUE(nvic.request(38)) << "an overrun interrupts with RXNEIE";
}

TEST_F(Receiver, BytesWaitWhileTheReceiverIsOffAndALiveByteIsLost) {
  u.write(Usart::CR1, Usart::kUe, kWord);
  u.receive('z');
  const std::array<std::uint8_t, 1> queued{'q'};
  u.feed(queued);
  u.advance(100'000);
  EXPECT_EQ(u.sr() & Usart::kRxne, 0u);
  EXPECT_EQ(u.queued(), 1u);
  u.write(Usart::CR1, Usart::kUe | Usart::kRe, kWord);
  u.advance(1600);
  EXPECT_EQ(u.read(Usart::DR), 'q');
}

struct ParityCase {
  std::uint32_t cr1;
  std::uint8_t sent;
  std::uint32_t dr;
};

// With PCE the frame's last data bit is the parity of the others: even, or odd with PS.
TEST(Usart, ReceivedParityBitIsTheSendersAndTheSentByteKeepsTheDataBits) {
  const ParityCase cases[] = {
      {Usart::kPce, 'A', 0x41},                       // 'A' has two ones: even parity 0
      {Usart::kPce | Usart::kPs, 'A', 0xC1},          // odd parity 1
      {Usart::kPce, 'C', 0xC3},                       // three ones: even parity 1
      {Usart::kPce | Usart::kM, 0xFF, 0x0FF},         // 8 data bits, even parity 0
      {0, 0xFF, 0xFF},
  };
  for (const ParityCase& c : cases) {
    Usart u{"USART1"};
    u.write(Usart::CR1, Usart::kUe | Usart::kRe | c.cr1, kWord);
    u.receive(c.sent);
    EXPECT_EQ(u.read(Usart::DR), c.dr) << std::hex << c.cr1;
  }
  Usart u{"USART1"};
  u.write(Usart::BRR, 16, kWord);
  u.write(Usart::CR1, Usart::kUe | Usart::kTe | Usart::kPce, kWord);
  std::vector<std::uint8_t> sent;
  u.transmitted().connect([&](const board::SentByte& s) { sent.push_back(s.value); });
  u.write(Usart::DR, 0xFF, kWord);
  u.advance(1000);
  EXPECT_EQ(sent, (std::vector<std::uint8_t>{0x7F})) << "seven data bits and the parity bit";
}

TEST(Usart, TransmitInterruptsFollowTxeAndTc) {
  Usart u{"USART2"};
  board::Nvic nvic;
  u.interrupt_lines()[0].connect(nvic, 38);
  u.write(Usart::BRR, 16, kWord);
  u.write(Usart::CR1, Usart::kUe | Usart::kTe | Usart::kTxeie, kWord);
  EXPECT_TRUE(nvic.request(38)) << "DR empty";
  u.write(Usart::DR, 1, kWord);
  EXPECT_FALSE(nvic.request(38)) << "DR full behind the idle frame";
  u.write(Usart::CR1, Usart::kUe | Usart::kTe | Usart::kTcie, kWord);
  u.advance(2 * u.frame_clocks() - 1);
  EXPECT_FALSE(nvic.request(38));
  u.advance(1);
  EXPECT_TRUE(nvic.request(38)) << "TC";
  u.write(Usart::SR, ~Usart::kTc, kWord);
  EXPECT_FALSE(nvic.request(38));
}

}  // namespace
