// tonelock-sim as a user runs it: output on success, its help, one-line
// errors with their exit statuses (2 for bad input, 1 when the tool cannot
// finish) and no partial CSV.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "first_ticks.h"
#include "run_tool.h"

namespace {

namespace fs = std::filesystem;
using tonelock_test::Result;

class SimCli : public ::testing::Test {
 protected:
  tonelock_test::ScratchDir dir{std::string("sim-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()};

  fs::path file(const std::string& name, const std::string& content) {
    const fs::path p = dir / name;
    std::ofstream(p) << content;
    return p;
  }
  Result run(const std::string& args) { return tonelock_test::run(dir, fmt::format("{} {}", TONELOCK_SIM, args)); }
};

// The first ticks' levels, with white space between them.
TEST_F(SimCli, TraceFromBitsWritesOneRowATick) {
  ASSERT_EQ(tonelock_test::first_ticks_levels(5), "11100");
  const auto bits = file("bits", "1 1\n1\t0\r\n0\n");
  const Result r = run(fmt::format("trace --ref-bits {} --ticks 5", bits.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, tonelock_test::first_ticks_csv(5));
  EXPECT_EQ(r.err, "");
}

TEST_F(SimCli, GeneratedReferenceEqualsTheSameLevelsFromAFile) {
  std::string levels;
  for (int t = 1; t <= 3000; ++t) levels += ((t - 1) * 841) % 84000 < 42000 ? '1' : '0';
  const auto bits = file("bits", levels);
  const Result from_file = run(fmt::format("trace --ref-bits {} --ticks 3000", bits.string()));
  const Result generated = run("trace --ref-hz 1000 --duty 0.5 --ticks 3000");
  ASSERT_EQ(generated.status, 0) << generated.err;
  EXPECT_EQ(generated.out, from_file.out);
}

TEST_F(SimCli, BadInputGetsOneLineAndNoCsv) {
  const auto good = file("good", "0101");
  const auto bad_char = file("bad", "01x1");
  struct Case {
    std::string args, message;
  };
  const Case cases[] = {
      {"trace --ref-bits " + (dir / "missing").string() + " --ticks 2", "cannot read"},
      {"trace --ref-bits " + bad_char.string() + " --ticks 2", "byte 2 is 'x'"},
      {"trace --ref-bits " + good.string() + " --ticks 5", "holds 4 levels, fewer than the 5"},
      {"trace --ref-hz 1000 --ticks abc", "--ticks"},
      {"trace --ref-hz 1000 --ticks 0", "--ticks"},
      {"trace --ref-hz 1000 --ticks -3", "--ticks"},
      {"trace --ref-hz -5 --ticks 3", "--ref-hz -5"},
      {"trace --ref-hz 0 --ticks 3", "--ref-hz 0"},
      {"trace --ref-hz 1e3 --ticks 3", "--ref-hz 1e3"},
      {"trace --ref-hz 1000 --duty 1.5 --ticks 3", "--duty 1.5"},
      {"trace --ref-hz 1000 --duty abc --ticks 3", "--duty abc"},
      {"trace --ref-hz 1000 --ref-bits " + good.string() + " --ticks 3", "excludes"},
      {"trace --ticks 3", "--ref-bits"},
      {"trace --ref-hz 1000", "--ticks"},
      {"", "subcommand"},
  };
  for (const Case& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_THAT(r.err, ::testing::HasSubstr(c.message)) << c.args;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
  }
}

// The command line is a contract: its options, their defaults and ranges
// and the trace's columns, as the help states them.
TEST_F(SimCli, TraceHelpStatesEveryOption) {
  const Result r = run("trace --help");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Write a CSV trace of the tracking loop, one row a sample tick: "
            "tick,ref,InPat,dK,K,ptrTable,pe10,dac1,dac2\n"
            "Usage: tonelock-sim trace [OPTIONS]\n"
            "\n"
            "Options:\n"
            "  -h,--help                   Print this help message and exit\n"
            "  --duty TEXT=0.5 Excludes: --ref-bits\n"
            "                              Fraction of each period the square wave is high, 0 to 1\n"
            "  --ticks UINT:NUMBER:UINT in [1 - 1000000000000] REQUIRED\n"
            "                              Number of sample ticks to run, from tick 1\n"
            "[Option Group: reference]\n"
            "  where the PE15 levels come from \n"
            "  [Exactly 1 of the following options is required]\n"
            "  Options:\n"
            "    --ref-bits TEXT Excludes: --ref-hz --duty\n"
            "                                File of '0' and '1' characters: the PE15 level for each tick, "
            "from tick 1 (whitespace ignored)\n"
            "    --ref-hz TEXT Excludes: --ref-bits\n"
            "                                Square-wave reference of this frequency in hertz (a plain decimal), "
            "sampled at the true tick rate of 84 MHz / 841\n"
            "\n");
}

// Nothing is lost silently: a trace that cannot be written is a tool error.
TEST_F(SimCli, AnOutputThatCannotBeWrittenIsAToolError) {
  const Result r = tonelock_test::run(dir, fmt::format("sh -c '{} trace --ref-hz 1000 --ticks 3 >/dev/full'", TONELOCK_SIM));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tonelock-sim: cannot write the trace\n");
}

}  // namespace
