// The semihosting calls as a firmware's C library makes them: each answer,
// the bytes written and where, the clocks from board time, errno after a
// refusal, the exit's reason and code, and parameters outside memory
// refused rather than read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "board/memory_map.h"
#include "vboard/semihosting.h"

namespace {

using vboard::Semihosting;

constexpr vboard::Address kBlock = 0x20000100, kText = 0x20000200, kFlashText = 0x08000010;

class Calls : public ::testing::Test {
 protected:
  Calls() {
    sh.on_write([this](Semihosting::Stream s, std::string_view bytes) {
      (s == Semihosting::Stream::err ? err : out) += bytes;
    });
    put(kText, "hello\0", 6);
  }
  void put(vboard::Address at, const void* data, std::size_t n) {
    std::memcpy(memory.area(at, static_cast<std::uint32_t>(n))->bytes(at), data, n);
  }
  void words(vboard::Address at, std::vector<std::uint32_t> w) { put(at, w.data(), 4 * w.size()); }
  std::uint32_t word(vboard::Address at) const { return *memory.peek(at, 4); }
  std::uint32_t call(std::uint32_t op, std::uint32_t param) { return sh.call(op, param, time, 0x08000100); }

  vboard::Memory memory{board::memory_map::kRegions};
  Semihosting sh{memory};
  board::BoardTime time;
  std::string out, err;
};

TEST_F(Calls, TheConsolesWritesGoWhereTheirHandleSays) {
  EXPECT_EQ(call(0x04, kText), 0u);  // SYS_WRITE0
  EXPECT_EQ(call(0x03, kText + 1), 0u);  // SYS_WRITEC
  words(kBlock, {1, kText, 3});
  EXPECT_EQ(call(0x05, kBlock), 0u);  // SYS_WRITE: no byte left unwritten
  words(kBlock, {2, kText, 5});
  EXPECT_EQ(call(0x05, kBlock), 0u);
  EXPECT_EQ(out, "helloehel");
  EXPECT_EQ(err, "hello");
  EXPECT_TRUE(sh.refused().empty());
}

TEST_F(Calls, ATerminalOpenedByNameGivesTheConsolesHandles) {
  put(kText + 16, ":tt", 4);
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 3}, {4, 1}, {8, 2}};  // r, w, a
  for (const auto& [mode, handle] : cases) {
    words(kBlock, {kText + 16, mode, 3});
    EXPECT_EQ(call(0x01, kBlock), handle) << "mode " << mode;
    words(kBlock + 32, {handle});
    EXPECT_EQ(call(0x09, kBlock + 32), 1u);  // SYS_ISTTY
  }
  words(kBlock, {3, kText, 4});
  EXPECT_EQ(call(0x06, kBlock), 4u);  // SYS_READ of the console's input: end of file
  // Another file: refused, errno ENOSYS.
  words(kBlock, {kText, 4, 5});
  EXPECT_EQ(call(0x01, kBlock), 0xFFFFFFFFu);
  EXPECT_EQ(call(0x13, 0), Semihosting::kEnosys);
  ASSERT_EQ(sh.refused().size(), 1u);
  EXPECT_EQ(sh.refused()[0].what, "SYS_OPEN (0x01) of \"hello\": the board opens no host files");
}

// What newlib's exit() reads before it passes its code with SYS_EXIT_EXTENDED.
TEST_F(Calls, TheFeaturesFileOffersTheExtendedExit) {
  put(kText + 16, ":semihosting-features", 22);
  words(kBlock, {kText + 16, 0, 21});
  const std::uint32_t h = call(0x01, kBlock);
  ASSERT_NE(h, 0xFFFFFFFFu);
  words(kBlock, {h});
  EXPECT_EQ(call(0x0C, kBlock), 5u);  // SYS_FLEN
  words(kBlock, {h, kText + 48, 4});
  EXPECT_EQ(call(0x06, kBlock), 0u);  // SYS_READ: the magic, all of it
  EXPECT_EQ(word(kText + 48), 0x42464853u);  // "SHFB"
  words(kBlock, {h, 4});
  EXPECT_EQ(call(0x0A, kBlock), 0u);  // SYS_SEEK to the features
  words(kBlock, {h, kText + 52, 8});
  EXPECT_EQ(call(0x06, kBlock), 7u);  // one byte of the eight asked for
  EXPECT_EQ(*memory.peek(kText + 52, 1), 0x03u);
  words(kBlock, {h});
  EXPECT_EQ(call(0x02, kBlock), 0u);  // SYS_CLOSE
  EXPECT_TRUE(sh.refused().empty());
}

TEST_F(Calls, TheClocksAreBoardTime) {
  time.advance(board::Cycles{40'000'000}, board::Hertz{16'000'000});  // 2.5 s
  EXPECT_EQ(call(0x10, 0), 250u);  // SYS_CLOCK: centiseconds
  EXPECT_EQ(call(0x11, 0), 2u);    // SYS_TIME: seconds
  EXPECT_EQ(call(0x31, 0), 1'000'000'000u);  // SYS_TICKFREQ
  EXPECT_EQ(call(0x30, kBlock), 0u);         // SYS_ELAPSED: nanoseconds, 64 bits
  EXPECT_EQ(word(kBlock), 2'500'000'000u);
  EXPECT_EQ(word(kBlock + 4), 0u);
}

TEST_F(Calls, TheExitKeepsItsReasonAndCode) {
  struct Case {
    std::uint32_t op, param;
    std::vector<std::uint32_t> block;
    bool success;
    const char* described;
  };
  const Case cases[] = {
      {0x18, 0x20026, {}, true, "exit code 0"},                      // SYS_EXIT, ApplicationExit
      {0x18, 0x20023, {}, false, "reason 0x20023 (ADP_Stopped_RunTimeErrorUnknown), code 0"},
      {0x20, kBlock, {0x20026, 3}, false, "exit code 3"},           // SYS_EXIT_EXTENDED
      {0x20, kBlock, {0x20026, 0}, true, "exit code 0"},
      {0x18, kBlock, {0x20026, 0xFFFFFFFF}, false, "exit code -1"},  // SYS_EXIT with a block, as 64-bit code passes it
  };
  for (const Case& c : cases) {
    Semihosting fresh{memory};
    if (!c.block.empty()) words(kBlock, c.block);
    EXPECT_EQ(fresh.call(c.op, c.param, time, 0), 0u);
    ASSERT_TRUE(fresh.exit().has_value()) << c.described;
    EXPECT_EQ(fresh.exit()->success(), c.success) << c.described;
    EXPECT_EQ(fresh.exit()->describe(), c.described);
  }
}

TEST_F(Calls, WhatIsNotSupportedIsRefusedAndCounted) {
  words(kBlock, {1, 0x30000000, 4});  // SYS_WRITE of bytes nowhere
  EXPECT_EQ(call(0x05, kBlock), 4u);  // every byte left unwritten
  EXPECT_EQ(call(0x13, 0), Semihosting::kEfault);
  EXPECT_EQ(call(0x04, 0x40000000), 0xFFFFFFFFu);  // a string in peripheral space is not read
  EXPECT_EQ(call(0x12, kBlock), 0xFFFFFFFFu);      // SYS_SYSTEM
  EXPECT_EQ(call(0x12, kBlock), 0xFFFFFFFFu);
  EXPECT_EQ(call(0x99, 0), 0xFFFFFFFFu);
  EXPECT_EQ(call(0x13, 0), Semihosting::kEnosys);
  EXPECT_EQ(call(0x30, kFlashText), 0xFFFFFFFFu);  // SYS_ELAPSED into flash
  ASSERT_EQ(sh.refused().size(), 5u);
  EXPECT_EQ(sh.refused()[2].what, "SYS_SYSTEM (0x12) is not supported");
  EXPECT_EQ(sh.refused()[2].count, 2u);
  EXPECT_EQ(sh.refused()[3].what, "operation 0x99 is not supported");
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(sh.exit().has_value());
}

TEST_F(Calls, TheLibrarysStartUpCallsAreAnswered) {
  words(kBlock, {kBlock + 16, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
  EXPECT_EQ(call(0x16, kBlock), 0u);  // SYS_HEAPINFO: nothing known
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(word(kBlock + 16 + 4 * i), 0u);
  words(kBlock, {kText, 80});
  EXPECT_EQ(call(0x15, kBlock), 0u);  // SYS_GET_CMDLINE: empty
  EXPECT_EQ(*memory.peek(kText, 1), 0u);
  EXPECT_EQ(*memory.peek(kText + 1, 1), static_cast<std::uint32_t>('e'));  // only the NUL written
  EXPECT_EQ(word(kBlock + 4), 0u);
  EXPECT_TRUE(sh.refused().empty());
}

}  // namespace
