// The firmware's console as a user sees it: semihosting's writes on the
// tool's standard output and error and its exit status, a serial port's and
// ITM port 0's raw bytes in their own files, a serial port fed at the baud
// rate the firmware sets, and the summary's console lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "image_runs.h"  // tests/support

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using tonelock_test::Result;

class Console : public tonelock_test::ImageRuns {
 protected:
  Console() : ImageRuns("console_exit3") {}
};

constexpr const char* kHelloLines =
    "  semihosting | hello\n"
    "  ITM 0       | hello\n"
    "  USART2      | hello\n";

TEST_F(Console, HelloThreeWaysAndTheExitCode) {
  const Result r = run(image("console_exit3"));
  EXPECT_EQ(r.status, 8) << r.err;
  // Semihosting's writes first, as they came; the summary after them.
  EXPECT_EQ(r.out.substr(0, 27), "hello\n!\nout\nsimulated time:");
  EXPECT_THAT(r.out, HasSubstr(kHelloLines));
  EXPECT_THAT(r.out, HasSubstr("console:           6 lines (semihosting 4, ITM 0 1, USART2 1):\n"));
  EXPECT_THAT(r.out, HasSubstr("serial ports:      USART2 sent 6 bytes at 115108 baud\n"));
  EXPECT_THAT(r.out, HasSubstr("ITM:               port 0 6 bytes\n"));
  EXPECT_THAT(r.out, HasSubstr("semihosting:       SYS_SYSTEM (0x12) is not supported: answered -1 (1 call, "));
  EXPECT_THAT(r.out, HasSubstr(", exit code 3\n"));
  EXPECT_EQ(r.err.substr(0, 4), "err\n");
  EXPECT_THAT(r.err, HasSubstr("tonelock-vboard: the firmware ended the run through semihosting at "));
  EXPECT_THAT(r.err, HasSubstr(" s simulated, exit code 3\n"));
}

TEST_F(Console, AnApplicationExitWithCodeZeroIsSuccess) {
  for (const char* name : {"console_exit0", "console_plain_exit"}) {
    SCOPED_TRACE(name);
    const Result r = run(image(name) + " --seconds 5");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(", exit code 0\n"));
    // The run ended where the firmware asked, long before its limit.
    EXPECT_THAT(r.out, HasSubstr("simulated time:    0.000"));
  }
}

// A C program on the toolchain's newlib and its semihosting library: what
// printf and fprintf write, and main's return value as the status.
TEST_F(Console, ACLibrarysPrintfAndExitCodeComeThrough) {
  struct Case {
    const char* image;
    int status;
  };
  for (const Case& c : {Case{"newlib_exit3", 8}, Case{"newlib_exit0", 0}}) {
    SCOPED_TRACE(c.image);
    const Result r = run(image(c.image));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out.substr(0, 9), "hello 42\n");
    EXPECT_EQ(r.err.substr(0, 8), "clock 0\n");
    EXPECT_THAT(r.out, HasSubstr(fmt::format(", exit code {}\n", c.status == 8 ? 3 : 0)));
    EXPECT_THAT(r.out, Not(HasSubstr("not supported")));
  }
}

TEST_F(Console, EachStreamGoesRawToItsOwnFile) {
  // To standard output: the summary and semihosting's writes move to standard error.
  for (const std::string option : {"--uart 2", "--uart 2=-", "--itm -"}) {
    SCOPED_TRACE(option);
    const Result r = run(image("console_exit0") + " " + option);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "hello\n");
    EXPECT_THAT(r.err, HasSubstr(kHelloLines));
    EXPECT_EQ(r.err.substr(0, 12), "hello\n!\nout\n");
  }
  const Result r = run(image("console_exit0") + " --uart 2=" + path("u2") + " --itm " + path("itm") + " --uart 1=" +
                       path("u1"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tonelock_test::slurp(dir / "u2"), "hello\n");
  EXPECT_EQ(tonelock_test::slurp(dir / "itm"), "hello\n");
  EXPECT_EQ(tonelock_test::slurp(dir / "u1"), "");  // USART1 sent nothing
}

// A reader of standard output that goes away ends a run that says "hello"
// for ever, quietly, as it ends one whose CSV goes there.
TEST_F(Console, AReaderThatGoesAwayEndsTheRun) {
  const Result r = tonelock_test::run(
      dir, fmt::format("({} {} --seconds 1000 --no-progress; echo $? > {}) | head -c 12", TONELOCK_VBOARD,
                       image("console_forever"), path("status")));
  EXPECT_EQ(r.out, "hello\nhello\n");
  EXPECT_EQ(tonelock_test::slurp(dir / "status"), "141\n");
  EXPECT_EQ(r.err, "");
}

// 285 bytes fed to an echo for 10 ms: a frame of 10 bits takes 86.9 us at
// 115108 baud and 1.04 ms at 9598, and each byte goes out a frame after it
// came (so two are between the queue and the line at the end).
TEST_F(Console, ASerialPortIsFedAtItsBaudRate) {
  std::string input;
  for (int i = 0; i < 3; ++i)
    for (char c = ' '; c < 127; ++c) input += c;
  std::ofstream(dir / "in", std::ios::binary) << input;
  struct Case {
    const char* image;
    std::size_t low, high;
    const char* baud;
  };
  for (const Case& c : {Case{"echo_115200", 110, 115, "115108"}, Case{"echo_9600", 7, 9, "9598"}}) {
    SCOPED_TRACE(c.image);
    const Result r = run(image(c.image) + " --seconds 0.01 --uart-in 2=" + path("in") + " --uart 2=" + path("echoed"));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string out = tonelock_test::slurp(dir / "echoed");
    EXPECT_GE(out.size(), c.low);
    EXPECT_LE(out.size(), c.high);
    EXPECT_EQ(out, input.substr(0, out.size()));
    EXPECT_THAT(r.out, HasSubstr(fmt::format("was fed 285 ({} still queued) at {} baud", 285 - out.size() - 2, c.baud)));
  }
  // From standard input, as it comes.
  const Result r = tonelock_test::run(dir, fmt::format("printf 'abc\\n' | {} {} --seconds 0.01 --uart-in 2=- --uart 2 "
                                                       "--no-progress",
                                                       TONELOCK_VBOARD, image("echo_115200")));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "abc\n");
  EXPECT_THAT(r.err, HasSubstr("  USART2 | abc\n"));
}

TEST_F(Console, BadPortsAndFilesAreRefusedBeforeTheRun) {
  std::ofstream(dir / "in") << "x";
  const std::string ok = image("echo_115200");
  const std::pair<std::string, int> cases[] = {
      {ok + " --uart 7", 2},
      {ok + " --uart 0=" + path("x"), 2},
      {ok + " --uart 2=", 2},
      {ok + " --uart two", 2},
      {ok + " --uart-in 2", 2},
      {ok + " --uart-in 2=" + path("missing"), 2},
      {ok + " --uart-in 2=" + dir.path().string(), 2},
      {ok + " --uart 2 --uart 2=" + path("x"), 2},
      {ok + " --uart-in 3=" + path("in") + " --uart-in 3=" + path("in"), 2},
      {ok + " --itm ''", 2},
      {ok + " --uart-in 1=- --uart-in 2=-", 2},
      {ok + " --uart 2 --itm -", 1},  // standard output named twice
      {ok + " --uart 2=" + path("same") + " --itm " + path("same"), 1},
  };
  for (const auto& [args, status] : cases) {
    SCOPED_TRACE(args);
    const Result r = run(args);
    EXPECT_EQ(r.status, status) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("simulated time")));
  }
}

}  // namespace
