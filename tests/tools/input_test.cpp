// What both command lines make of hostile input, side by side: the same
// refusal, in one line, with the same status; and input read only as far as
// the run needs it.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "run_tool.h"  // tests/support

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class BothTools : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(TONELOCK_FIRMWARE_ELF)) GTEST_SKIP() << "no firmware image at " << TONELOCK_FIRMWARE_ELF;
  }
  tonelock_test::ScratchDir dir{std::string("tools-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  tonelock_test::Result sim(const std::string& args) {
    return tonelock_test::run(dir, fmt::format("{} trace {}", TONELOCK_SIM, args));
  }
  tonelock_test::Result vboard(const std::string& args) {
    return tonelock_test::run(dir, fmt::format("{} {} --no-progress {}", TONELOCK_VBOARD, TONELOCK_FIRMWARE_ELF, args));
  }
};

enum class Tools { both, sim, vboard };

struct Refusal {
  const char* args;  // after "tonelock-sim trace" or "tonelock-vboard tonelock.elf"; a sim-only row names its command
  Tools tools;
  int status;
  const char* message;
};

// Each once taken as something else, or as nothing at all.
const Refusal kRefusals[] = {
    // An empty value was an option not given.
    {"--ref-hz '' --ticks 3", Tools::both, 2, "--ref-hz: an empty value"},
    {"--ref-steps '' --ticks 3", Tools::both, 2, "--ref-steps: an empty value"},
    {"--ref-bits '' --ticks 3", Tools::both, 2, "--ref-bits: an empty value"},
    {"--ref-hz 1000 --jitter '' --ticks 3", Tools::both, 2, "--jitter: an empty value"},
    {"--ref-hz 1000 --flip '' --ticks 3", Tools::both, 2, "--flip: an empty value"},
    {"--ref-hz 1000 --ticks ''", Tools::both, 2, "--ticks: "},  // refused first by each tool's own range check
    {"--seconds ''", Tools::vboard, 2, "--seconds: an empty value"},
    {"--plot-window '' --seconds 0.01", Tools::vboard, 2, "--plot-window: an empty value"},
    {"--csv '' --seconds 0.01", Tools::vboard, 1, "--csv: an empty path names no file"},
    // Shaping a wave that is not there: never even parsed.
    {"--duty abc --seconds 0.01", Tools::vboard, 2, "--duty: needs --ref-hz or --ref-steps"},
    {"--jitter abc --seconds 0.01", Tools::vboard, 2, "--jitter: needs --ref-hz or --ref-steps"},
    {"--flip 0.1 --seconds 0.01", Tools::vboard, 2, "--flip: needs --ref-hz or --ref-steps"},
    {"--ref-phase 0.5 --seconds 0.01", Tools::vboard, 2, "--ref-phase: needs --ref-hz or --ref-steps"},
    {"--seed 3 --seconds 0.01", Tools::vboard, 2, "--seed: needs --ref-hz or --ref-steps"},
    // Whole numbers as CLI11 reads them: -1 as 2^64 - 1, 010 as 8, past 2^64 as 2^64 - 1.
    {"--ref-hz 1000 --flip 0.1 --seed -1 --ticks 3", Tools::both, 2, "--seed: -1 is not a whole number"},
    {"--ref-hz 1000 --flip 0.1 --seed 99999999999999999999 --ticks 3", Tools::both, 2,
     "--seed: 99999999999999999999 is too large"},
    {"--ref-hz 1000 --ticks 010", Tools::both, 2, "--ticks: 010: a leading 0 would make it octal"},
    {"--ref-hz 1000 --ticks 0x10", Tools::both, 2, "--ticks: 0x10 is not a whole number"},
    // Decimals whose digits overflowed: 18446744073.709551617 Hz ran as 1e-9 Hz.
    {"--ref-hz 18446744073.709551617 --ticks 3", Tools::both, 2, "--ref-hz 18446744073.709551617: expected a frequency"},
    {"--ref-steps 0:1000,18446744073.709551617:2000 --ticks 3", Tools::both, 2,
     "--ref-steps 0:1000,18446744073.709551617:2000: expected TIME:HERTZ pairs"},
    {"--seconds 18446744073.709551617", Tools::vboard, 2, "--seconds 18446744073.709551617: expected a plain"},
    // Text echoed in a message kept its line breaks (found by the profile fuzzer).
    {"--ref-steps \"$(printf '0:1\\n2:3')\" --ticks 3", Tools::both, 2, "--ref-steps \"0:1\\n2:3\": expected"},
    {"--ref-hz 1000 --ticks \"$(printf '3\\n4')\"", Tools::both, 2, "--ticks: "},
    // NaN passed the range checks (and became an integer).
    {"sweep --from nan --count 2 --ticks 100", Tools::sim, 2, "--from: nan is not a finite number"},
    {"sweep --to nan --count 2 --ticks 100", Tools::sim, 2, "--to: nan is not a finite number"},
    {"sweep --settle nan --count 2 --ticks 100", Tools::sim, 2, "--settle: nan is not a finite number"},
    // Said in CLI11's terms, not the user's: "Value 1e6 not in range", "At Most 1 required but received 2",
    // "A subcommand is required", "--ref-hz -5: expected a plain decimal from 0 to 84000000" (0 is refused too).
    {"--ref-hz 1000 --ticks 1e6", Tools::both, 2, "--ticks: 1e6 is not a whole number in plain decimal digits: write 1000000 "},
    {"--ref-hz 1000 --ticks 2.5", Tools::both, 2, "--ticks: 2.5 is not a whole number in plain decimal digits (see --help)"},
    {"--ref-hz 1000 --ticks 0", Tools::both, 2, "--ticks: 0 is out of range: expected 1 to 1000000000000 "},
    {"--ref-hz 1000 --ticks 3 --ticks 4", Tools::both, 2, "--ticks given 2 times: give it once"},
    {"--ref-hz 1000 --ticks 3 --tick 4", Tools::both, 2, "unknown option --tick (did you mean --ticks?) "},
    {"--ref-hz 1000 --ticks 3 --ref-hx=5", Tools::both, 2, "unknown option --ref-hx (did you mean --ref-hz?) "},
    {"--ref-hz 1000 --ticks 3 --bogus", Tools::both, 2, "unknown option --bogus (see --help)"},
    {"--ref-hz 1000 --ref-steps 0:1000 --ticks 3", Tools::both, 2, "--ref-hz and --ref-steps cannot be given together"},
    {"--ref-hz -5 --ticks 3", Tools::both, 2, "--ref-hz -5: expected a frequency above 0 and up to 84000000 Hz"},
    {"trac --ref-hz 1000 --ticks 3", Tools::sim, 2,
     "trac is not a command; the commands are trace, bench, sweep or characterise (did you mean trace?) "},
    {"", Tools::sim, 2, "give a command first: trace, bench, sweep or characterise "},
    // A pace is a factor of real time or max.
    {"--seconds 0.01 --speed 0", Tools::vboard, 2, "--speed 0: expected a factor of real time above 0"},
    {"--seconds 0.01 --speed fast", Tools::vboard, 2, "--speed fast: expected a factor of real time above 0"},
    {"--seconds 0.01 --speed ''", Tools::vboard, 2, "--speed: an empty value"},
    // Two outputs on one file interleaved two formats in it.
    {"--seconds 0.01 --csv - --vcd /dev/stdout", Tools::vboard, 1, "--vcd: /dev/stdout is already an output of this run"},
    {"--seconds 0.01 --csv /dev/stdout --vcd -", Tools::vboard, 1, "--vcd: standard output is already an output of this run"},
};

TEST_F(BothTools, RefuseBadValuesAlikeInOneLine) {
  for (const Refusal& c : kRefusals) {
    for (const bool on_sim : {true, false}) {
      if (c.tools == (on_sim ? Tools::vboard : Tools::sim)) continue;
      const bool subcommand = c.tools == Tools::sim;
      SCOPED_TRACE(fmt::format("{} {}", on_sim ? "tonelock-sim" : "tonelock-vboard", c.args));
      const auto r = on_sim ? (subcommand ? tonelock_test::run(dir, fmt::format("{} {}", TONELOCK_SIM, c.args)) : sim(c.args))
                            : vboard(c.args);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, ::testing::StartsWith(on_sim ? "tonelock-sim: " : "tonelock-vboard: "));
      EXPECT_THAT(r.err, HasSubstr(c.message));
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
}

// The null device takes any number of outputs; standard output by another
// name is standard output (the summary moves to standard error); one FIFO
// named twice is refused like a file.
TEST_F(BothTools, OutputsAreComparedAsOpened) {
  const auto null = vboard("--ref-hz 1000 --seconds 0.01 --csv /dev/null --vcd /dev/null");
  EXPECT_EQ(null.status, 0) << null.err;
  const auto renamed = vboard("--ref-hz 1000 --ticks 3 --csv /dev/stdout");
  EXPECT_EQ(renamed.status, 0) << renamed.err;
  EXPECT_THAT(renamed.out, ::testing::StartsWith("tick,ref,InPat"));
  EXPECT_THAT(renamed.out, ::testing::Not(HasSubstr("simulated time:")));
  EXPECT_THAT(renamed.err, HasSubstr("simulated time:"));
  const std::string fifo = (dir / "fifo").string();
  const auto twice = tonelock_test::run(
      dir, fmt::format("sh -c 'mkfifo {0} && {{ cat {0} >/dev/null & }} && {1} {2} --no-progress --ref-hz 1000 "
                       "--seconds 0.01 --csv {0} --vcd {0}; s=$?; wait; exit $s'",
                       fifo, TONELOCK_VBOARD, TONELOCK_FIRMWARE_ELF));
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.err, fmt::format("tonelock-vboard: --vcd: {} is already an output of this run\n", fifo));
}

// A reader that closes standard output early has what it wanted: the tool
// ends as other commands do on a closed pipe, by SIGPIPE (141 to the
// shell), without a message, its other outputs closed and marked (once
// "Broken pipe" and status 1).
TEST_F(BothTools, AClosedPipeEndsQuietly) {
  const std::string vcd = (dir / "run.vcd").string();
  struct Case {
    std::string command;
    std::size_t lines;  // what head passed on
  } cases[] = {
      {fmt::format("{} trace --ref-hz 1000 --ticks 1000000 | head -n 3", TONELOCK_SIM), 3},
      {fmt::format("{} {} --no-progress --ref-hz 1000 --seconds 1 --csv - --vcd {} | head -n 2", TONELOCK_VBOARD,
                   TONELOCK_FIRMWARE_ELF, vcd),
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const auto r = tonelock_test::run(dir, fmt::format("bash -c '{}; exit ${{PIPESTATUS[0]}}'", c.command));
    EXPECT_EQ(r.status, 141);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n')), c.lines);
  }
  EXPECT_THAT(tonelock_test::slurp(vcd), ::testing::EndsWith("$comment incomplete: standard output was closed by its reader $end\n"));
}

// An option that may be given again takes one value each time: the image's
// path after it is the image, and options after the path still count.
TEST_F(BothTools, ARepeatableOptionBeforeTheImageTakesOneValue) {
  for (const std::string options : {"--probe PD12", "--explain-loop _Z5delayl+4", "--no-cache all", "--uart 2"}) {
    SCOPED_TRACE(options);
    const auto r = tonelock_test::run(
        dir, fmt::format("{} {} {} --seconds 0.002 --no-progress", TONELOCK_VBOARD, options, TONELOCK_FIRMWARE_ELF));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr("simulated time:    0.002000 s"));  // --uart's bytes take stdout
  }
}

// --help's list of exit statuses, in numeric order in every help text.
TEST_F(BothTools, HelpListsTheExitStatusesInOrder) {
  const std::string sim = TONELOCK_SIM;
  for (const std::string& command : {sim + " --help", sim + " trace --help", std::string(TONELOCK_VBOARD) + " --help"}) {
    SCOPED_TRACE(command);
    const auto r = tonelock_test::run(dir, command);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t list = r.out.find("\nExit status:\n");
    ASSERT_NE(list, std::string::npos);
    std::vector<int> statuses;
    std::istringstream lines(r.out.substr(list + 1));
    for (std::string line; std::getline(lines, line);)
      if (line.size() > 3 && line.compare(0, 2, "  ") == 0 && std::isdigit(static_cast<unsigned char>(line[2])))
        statuses.push_back(std::stoi(line.substr(2)));
    EXPECT_TRUE(std::is_sorted(statuses.begin(), statuses.end())) << r.out.substr(list);
    EXPECT_THAT(statuses, ::testing::IsSupersetOf({0, 1, 2, 130, 141}));
  }
}

// Help and version text that cannot be written, and an error that cannot
// even be reported, are tool errors (status 1): once 0, and an abort (134)
// when standard error was full.
TEST_F(BothTools, TextThatCannotBeWrittenIsNoSuccess) {
  const std::string sim = TONELOCK_SIM, board = fmt::format("{} {}", TONELOCK_VBOARD, TONELOCK_FIRMWARE_ELF);
  for (const std::string& command :
       {sim + " --help >/dev/full", sim + " --version >/dev/full", sim + " trace --help >/dev/full",
        sim + " sweep --count 2 --ticks 100 --jobs 1 2>/dev/full >/dev/null", sim + " trace --ticks 3 --ref-hz 1000 --bogus 2>/dev/full",
        std::string(TONELOCK_VBOARD) + " --help >/dev/full", std::string(TONELOCK_VBOARD) + " --version >/dev/full",
        board + " --bogus 2>/dev/full", board + " --seconds 0.01 --no-progress 2>/dev/full >/dev/full"}) {
    SCOPED_TRACE(command);
    const auto r = tonelock_test::run(dir, fmt::format("{{ {}; }}", command));  // its own redirections win
    EXPECT_EQ(r.status, 1) << r.err;
  }
}

// A file's levels are read up to the last tick the run needs: what lies
// beyond is not the run's business (a bad byte there once failed it).
TEST_F(BothTools, ReadOnlyTheLevelsTheTicksNeed) {
  std::ofstream(dir / "bits") << "0101x";
  const std::string bits = (dir / "bits").string();
  const auto s = sim(fmt::format("--ref-bits {} --ticks 4", bits));
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(std::count(s.out.begin(), s.out.end(), '\n'), 5) << s.out;
  const auto v = vboard(fmt::format("--ref-bits {} --ticks 4", bits));
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_THAT(v.out, HasSubstr("sample ticks:      4 "));
  // Without a number of ticks the board may need them all.
  const auto all = vboard(fmt::format("--ref-bits {}", bits));
  EXPECT_EQ(all.status, 2);
  EXPECT_THAT(all.err, HasSubstr("byte 4 is 'x'"));
}

// A stream is read as the run goes: one that ends before the ticks asked for,
// or turns out bad, is the same refusal as such a file, only later, and the
// trace written so far says it was cut short.
TEST_F(BothTools, AStreamThatEndsTooSoonOrTurnsBad) {
  struct Case {
    const char* stream;
    std::string sim_error, board_error;
  } cases[] = {
      {"0101", "/dev/stdin holds 4 levels, fewer than the 6 ticks asked for",
       "/dev/stdin ended after 4 levels, fewer than the 6 ticks asked for"},
      {"0101x1", "\"/dev/stdin\": byte 4 is 'x', expected '0', '1' or whitespace",
       "\"/dev/stdin\": byte 4 is 'x', expected '0', '1' or whitespace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    const auto s = tonelock_test::run(
        dir, fmt::format("sh -c 'printf {} | {} trace --ref-bits /dev/stdin --ticks 6'", c.stream, TONELOCK_SIM));
    EXPECT_EQ(s.status, 2);
    EXPECT_EQ(s.err, "tonelock-sim: " + c.sim_error + "\n");
    EXPECT_THAT(s.out, ::testing::EndsWith("\n4,1,2,1,657,7232,0,3230,164\n# incomplete: " + c.sim_error + "\n"));
    const auto v = tonelock_test::run(dir, fmt::format("sh -c 'printf {} | {} {} --no-progress --ref-bits /dev/stdin "
                                                       "--ticks 6 --csv {}'",
                                                       c.stream, TONELOCK_VBOARD, TONELOCK_FIRMWARE_ELF,
                                                       (dir / "board.csv").string()));
    EXPECT_EQ(v.status, 2);
    EXPECT_EQ(v.err, "tonelock-vboard: " + c.board_error + "\n");
    EXPECT_THAT(v.out, HasSubstr("sample ticks:      4 "));
    EXPECT_THAT(tonelock_test::slurp(dir / "board.csv"), ::testing::EndsWith("# incomplete: " + c.board_error + "\n"));
  }
}

}  // namespace
