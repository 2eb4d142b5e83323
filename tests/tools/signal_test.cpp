// SIGINT and SIGTERM on both tools at awkward moments: from the first
// instruction of main on, and while a FIFO's other end keeps a tool waiting.
// Each ends with status 130, whole rows and the outputs saying they were
// interrupted; a file that exists keeps what it held until the run has
// something to put in it.
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "run_tool.h"  // tests/support

namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;

const char* signal_name(int s) { return s == SIGINT ? "SIGINT" : "SIGTERM"; }

class Signals : public ::testing::Test {
 protected:
  tonelock_test::ScratchDir dir{std::string("signals-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  void SetUp() override {
    if (!fs::exists(TONELOCK_FIRMWARE_ELF)) GTEST_SKIP() << "no firmware image at " << TONELOCK_FIRMWARE_ELF;
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  std::string vboard(const std::string& args) const {
    return fmt::format("{} {} --no-progress {}", TONELOCK_VBOARD, TONELOCK_FIRMWARE_ELF, args);
  }
  // A FIFO, opened here at its other end (without blocking); -1 when it cannot be.
  int fifo(const std::string& name, int flags) const {
    if (::mkfifo(path(name).c_str(), 0600) != 0) return -1;
    return ::open(path(name).c_str(), flags | O_NONBLOCK | O_CLOEXEC);
  }
};

// Forty signals, each at a random moment of the first 10 ms after the tool
// handles them (before the outputs are open, while they open, at the start
// of the run): every run ends with 130 and every output marked.
TEST_F(Signals, ASignalInTheFirstMillisecondsEndsTheRunWithItsOutputsMarked) {
  std::mt19937 random(18);
  for (int run = 0; run < 40; ++run) {
    SCOPED_TRACE(run);
    const int signal = run % 2 == 0 ? SIGTERM : SIGINT;
    std::ofstream(dir / "a.csv") << "an older run's rows\n";
    tonelock_test::Started tool(dir, vboard("--ref-hz 1000 --seconds 100 --csv " + path("a.csv") + " --vcd " +
                                            path("a.vcd")));
    ASSERT_TRUE(tool.wait_until_ready());
    ::usleep(std::uniform_int_distribution<useconds_t>(0, 10'000)(random));
    tool.signal(signal);
    const auto r = tool.finish(60);
    ASSERT_EQ(r.status, 130) << r.err;
    const std::string why = fmt::format("interrupted by {}", signal_name(signal));
    EXPECT_THAT(r.out, HasSubstr("run:               cut short, " + why));
    const std::string csv = tonelock_test::slurp(dir / "a.csv");
    EXPECT_THAT(csv, ::testing::StartsWith("tick,ref,InPat,dK,K,ptrTable,pe10,dac1,dac2\n"));
    EXPECT_THAT(csv, EndsWith("# incomplete: " + why + "\n"));
    EXPECT_THAT(tonelock_test::slurp(dir / "a.vcd"), EndsWith("$comment incomplete: " + why + " $end\n"));
  }
}

// A tool that dies before its run has written anything leaves the files it
// was to replace as they were.
TEST_F(Signals, AnExistingOutputIsReplacedOnlyWhenTheRunWritesIt) {
  for (const char* name : {"a.csv", "a.vcd"}) std::ofstream(dir / name) << "kept\n";
  tonelock_test::Started tool(dir, vboard("--ref-hz 1000 --seconds 100 --csv " + path("a.csv") + " --vcd " +
                                          path("a.vcd")));
  ASSERT_TRUE(tool.wait_until_ready());
  tool.signal(SIGKILL);
  EXPECT_EQ(tool.finish(60).status, -1);
  for (const char* name : {"a.csv", "a.vcd"}) EXPECT_EQ(tonelock_test::slurp(dir / name), "kept\n") << name;
}

// A FIFO whose reader takes nothing, or whose writer gives nothing, keeps a
// tool waiting; a signal ends the wait and the run as it ends any other.
TEST_F(Signals, ASignalEndsTheWaitForAStalledFifo) {
  struct Case {
    const char* name;
    int flags;                 // how the test holds the FIFO's other end
    std::string command;       // {fifo}: its path
    std::string marked;        // the file that must end with the marker, "" for none
    std::string marker;
  } cases[] = {
      {"vboard_csv_reader_stalls", O_RDONLY, vboard("--ref-hz 1000 --seconds 100 --csv {fifo} --vcd {vcd}"), "{vcd}",
       "$comment incomplete: interrupted by SIGTERM $end\n"},
      {"vboard_levels_writer_stalls", O_WRONLY, vboard("--ref-bits {fifo} --ticks 100 --csv {csv}"), "{csv}",
       "# incomplete: interrupted by SIGTERM\n"},
      {"sim_levels_writer_stalls", O_WRONLY, fmt::format("{} trace --ref-bits {{fifo}} --ticks 100", TONELOCK_SIM), "out",
       "# incomplete: interrupted by SIGTERM after tick 0 of 100\n"},
      {"sim_trace_reader_stalls", O_RDONLY,
       fmt::format("sh -c 'exec {} trace --ref-hz 1000 --ticks 1000000000 >{{fifo}}'", TONELOCK_SIM), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".fifo";
    const int other_end = c.flags == O_RDONLY ? fifo(name, O_RDONLY) : -1;
    if (c.flags == O_WRONLY) {
      ASSERT_EQ(::mkfifo(path(name).c_str(), 0600), 0);
    }
    const auto expand = [&](std::string text) {
      for (const auto& [key, value] : {std::pair<std::string, std::string>{"{fifo}", path(name)},
                                       {"{vcd}", path(std::string(c.name) + ".vcd")},
                                       {"{csv}", path(std::string(c.name) + ".csv")}}) {
        for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
      }
      return text;
    };
    tonelock_test::Started tool(dir, expand(c.command));
    ASSERT_TRUE(tool.wait_until_ready());
    int writer = -1;
    if (c.flags == O_WRONLY) {
      // The writer comes once the tool has the FIFO open, and writes nothing.
      for (int i = 0; i < 1000 && writer < 0; ++i, ::usleep(10'000))
        writer = ::open(path(name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(writer, 0);
      ::usleep(300'000);
    } else {
      // Until the pipe is full (64 KiB): the tool waits for room.
      ASSERT_GE(other_end, 0);
      int held = 0;
      for (int i = 0; i < 3000 && held < 60000; ++i, ::usleep(10'000)) ::ioctl(other_end, FIONREAD, &held);
      ASSERT_GE(held, 60000);  // (pieces that end at a line's end fill its pages nearly)
      ::usleep(100'000);
    }
    tool.signal(SIGTERM);
    const auto r = tool.finish(60);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_THAT(r.err, HasSubstr("interrupted by SIGTERM"));
    if (!std::string(c.marked).empty()) {
      const std::string marked = c.marked == std::string("out") ? r.out : tonelock_test::slurp(expand(c.marked));
      EXPECT_THAT(marked, EndsWith(c.marker));
    }
    if (other_end >= 0) ::close(other_end);
    if (writer >= 0) ::close(writer);
  }
}

}  // namespace
