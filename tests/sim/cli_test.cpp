// tonelock-sim as a user runs it: output on success, its help, one-line
// errors with their exit statuses (2 for bad input, 1 when the tool cannot
// finish) and no partial CSV.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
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
      {"trace --ref-bits " + bad_char.string() + " --ticks 3", "byte 2 is 'x'"},
      {"trace --ref-bits " + good.string() + " --ticks 5", "holds 4 levels, fewer than the 5"},
      {"trace --ref-hz 1000 --ticks abc", "--ticks"},
      {"trace --ref-hz 1000 --ticks 0", "--ticks"},
      {"trace --ref-hz 1000 --ticks -3", "--ticks"},
      {"trace --ref-hz -5 --ticks 3", "--ref-hz -5: expected a frequency above 0"},
      {"trace --ref-hz 0 --ticks 3", "--ref-hz 0"},
      {"trace --ref-hz 1e3 --ticks 3", "--ref-hz 1e3"},
      {"trace --ref-hz 1000 --duty 1.5 --ticks 3", "--duty 1.5"},
      {"trace --ref-hz 1000 --duty abc --ticks 3", "--duty abc"},
      {"trace --ref-hz 1000 --ref-bits " + good.string() + " --ticks 3", "cannot be given together"},
      {"trace --ref-hz 1000 --ref-steps 0:1000 --ticks 3", "cannot be given together"},
      {"trace --ref-steps 0.5:100,0.2:200 --ticks 3", "--ref-steps 0.5:100,0.2:200"},
      {"trace --ref-steps 0:~100 --ticks 3", "needs a point before it"},
      {"trace --ref-steps 0:90000000 --ticks 3", "at most 84000000"},
      {"trace --ref-hz 1000 --jitter -1 --ticks 3", "--jitter -1"},
      {"trace --ref-hz 1000 --jitter 2 --ticks 3", "--jitter 2"},
      {"trace --ref-hz 1000 --flip 1.01 --ticks 3", "--flip 1.01"},
      {"trace --ref-hz 1000 --flip x --ticks 3", "--flip x"},
      {"trace --ref-hz 1000 --ref-phase 1.5 --ticks 3", "--ref-phase 1.5"},
      {"trace --ref-hz 1000 --seed abc --ticks 3", "--seed"},
      {"trace --ref-bits " + good.string() + " --flip 0.1 --ticks 3", "cannot be given together"},
      {"trace --ticks 3", "--ref-bits"},
      {"trace --ref-hz 1000", "--ticks"},
      {"", "give a command first"},
  };
  for (const Case& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_THAT(r.err, ::testing::HasSubstr(c.message)) << c.args;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
  }
}

// FNV-1a of the whole CSV: the figures were taken from the tool before the
// reference library and the direct register path replaced its insides.
std::uint64_t fnv1a(const std::string& s) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (const unsigned char c : s) h = (h ^ c) * 0x100000001b3u;
  return h;
}

TEST_F(SimCli, PlainSquareWavesKeepTheirOldTraces) {
  struct Case {
    const char *hz, *duty;
    int ticks;
    std::uint64_t fnv;
  } cases[] = {
      {"1000", "0.5", 200'000, 0x3fa70cd848dd9c4du},        {"2500.5", "0.3", 200'000, 0x4374bcce7a1778f2u},
      {"33333.333", "0.5", 100'000, 0xfd69ddc32da6c344u},   {"150", "0.5", 100'000, 0xaf24c45087838d60u},
      {"49940", "0.5", 100'000, 0x39bd45132798c404u},       {"1234.567891", "0.77", 150'000, 0x207b11ac67f8169bu},
      {"99881.08", "0.5", 50'000, 0xc213b088c5b4d4eau},     {"10000", "0.05", 100'000, 0xcaa5283232832674u},
      {"10000", "0.95", 100'000, 0x4aa7b53c4ed002b9u},      {"1000", "0", 20'000, 0xc0da3fefcf514aeau},
      {"7777.000000001", "0.123456789", 100'000, 0x6743d033e8206a8au},
  };
  for (const Case& c : cases) {
    const Result r = run(fmt::format("trace --ref-hz {} --duty {} --ticks {}", c.hz, c.duty, c.ticks));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fnv1a(r.out), c.fnv) << c.hz << " Hz, duty " << c.duty;
  }
  // A profile of one point is the same wave.
  EXPECT_EQ(fnv1a(run("trace --ref-steps 0:1000 --ticks 200000").out), 0x3fa70cd848dd9c4du);
}

TEST_F(SimCli, CharacteriseRejectsBadOptionsInOneLine) {
  struct Case {
    std::string args, message;
  } cases[] = {
      {"characterise", "--out"},
      {"characterise --out " + (dir / "d").string() + " --jobs 0", "--jobs"},
      {"characterise --out " + (dir / "d").string() + " --jobs many", "--jobs"},
      {"characterise --out " + (dir / "d").string() + " --ticks 5", "--ticks"},
  };
  for (const Case& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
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
            "  --duty TEXT=0.5 Excludes: --ref-bits --ref-level\n"
            "                              Fraction of each period the square wave is high, 0 to 1\n"
            "  --ref-phase TEXT=0 Excludes: --ref-bits --ref-level\n"
            "                              Phase of the square wave at time 0, in cycles from 0 to 1 (0: a "
            "rising edge then, which tick 1 samples)\n"
            "  --jitter TEXT Excludes: --ref-bits --ref-level\n"
            "                              Move each reference edge by a normally distributed time of this "
            "standard deviation (seconds; cut at 3 sigma; an edge never passes the one before)\n"
            "  --flip TEXT Excludes: --ref-bits --ref-level\n"
            "                              Invert the reference over each tick period with this probability "
            "(0 to 1), so each sample tick reads it inverted with that probability\n"
            "  --seed UINT=1 Excludes: --ref-bits --ref-level\n"
            "                              Seed for --jitter and --flip\n"
            "  --ticks UINT:1 to 1000000000000 REQUIRED\n"
            "                              Number of sample ticks to run, from tick 1\n"
            "[Option Group: reference]\n"
            "  where the PE15 levels come from \n"
            "  [Exactly 1 of the following options is required]\n"
            "  Options:\n"
            "    --ref-bits TEXT Excludes: --ref-hz --ref-steps --ref-level --duty --ref-phase --jitter "
            "--flip --seed\n"
            "                                File of '0' and '1' characters (whitespace ignored): the PE15 "
            "level for each sample tick from tick 1, applied just before the tick\n"
            "    --ref-hz TEXT Excludes: --ref-bits --ref-steps --ref-level\n"
            "                                Square wave on PE15 of this frequency in hertz (a plain "
            "decimal): sampled at the true tick rate of 84 MHz / 841 by tonelock-sim, on simulated time by "
            "the virtual board\n"
            "    --ref-steps TEXT Excludes: --ref-bits --ref-hz --ref-level\n"
            "                                Square wave whose frequency steps: \"T1:F1,T2:F2,...\" "
            "(seconds:hertz, times ascending; low before T1); \"T:~F\" ramps linearly from the point before "
            "to F at T\n"
            "    --ref-level INT:0 to 1 Excludes: --ref-bits --ref-hz --ref-steps --duty --ref-phase "
            "--jitter --flip --seed\n"
            "                                No wave: PE15 held at this level\n"
            "\n"
            "Exit status:\n"
            "  0    done\n"
            "  1    an output could not be opened or written (a bad path, a full disk, a file size\n"
            "       limit), or another error of the tool\n"
            "  2    bad arguments or input files\n"
            "  130  interrupted by SIGINT or SIGTERM: the run stopped at a safe point, its\n"
            "       outputs hold whole rows and say \"interrupted\"\n"
            "  141  the reader of standard output closed it (as '| head' does): the tool ends\n"
            "       quietly, killed by SIGPIPE as other commands are; its other outputs say\n"
            "       \"incomplete\"\n"
            "\n");
}

// Nothing is lost silently: an output that cannot be opened or written is a
// tool error (status 1, one line naming it), checked before the run where
// it can be, and it leaves nothing behind that looks like a result.
TEST_F(SimCli, AnOutputThatCannotBeWrittenIsAToolError) {
  const auto plain = file("plain", "x");
  fs::create_directories(dir / "sheet" / "datasheet.png");  // a folder where the picture goes
  const std::string sim = TONELOCK_SIM;
  struct Case {
    std::string command, message;
  } cases[] = {
      {sim + " trace --ref-hz 1000 --ticks 3 >/dev/full",
       "tonelock-sim: cannot write the trace (standard output): No space left on device\n"},
      {sim + " sweep --count 2 --ticks 2000 --jobs 1 >/dev/full",
       "tonelock-sim: cannot write the sweep table (standard output): No space left on device\n"},
      {sim + " bench --ticks 1000 >/dev/full", "tonelock-sim: cannot write standard output: No space left on device\n"},
      {sim + " characterise --quick --out " + plain.string(),
       fmt::format("tonelock-sim: --out {}: cannot create the directory\n", plain.string())},
      {sim + " characterise --quick --out " + (plain / "sub").string(),
       fmt::format("tonelock-sim: --out {}: cannot create the directory\n", (plain / "sub").string())},
      {sim + " characterise --quick --out " + (dir / "sheet").string(),
       fmt::format("tonelock-sim: cannot write the datasheet picture {}: Is a directory\n",
                   (dir / "sheet" / "datasheet.png").string())},
      // A short write against a file size limit of 4 KiB.
      {"bash -c 'ulimit -f 4; exec " + sim + " trace --ref-hz 1000 --ticks 1000000 >" + (dir / "limited.csv").string() +
           "'",
       "tonelock-sim: cannot write the trace (standard output): File too large\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const Result r = tonelock_test::run(dir, fmt::format("{{ {}; }}", c.command));  // its own redirection wins
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
  }
  // Checked before any point ran: the folder holds nothing of the run.
  EXPECT_FALSE(fs::exists(dir / "sheet" / "points.csv"));
  EXPECT_FALSE(fs::exists(dir / "sheet" / "datasheet.md"));
  // The limited file was cut back to whole rows.
  const std::string limited = tonelock_test::slurp(dir / "limited.csv");
  EXPECT_TRUE(limited.empty() || limited.back() == '\n') << limited.size();
}

// Fields of a CSV line, with commas inside double quotes kept in their field.
std::size_t csv_fields(const std::string& line) {
  std::size_t fields = 1;
  bool quoted = false;
  for (const char c : line) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) ++fields;
  }
  return fields;
}

// A long run stopped by SIGINT or SIGTERM ends at a safe point: whole rows,
// a last line saying it was interrupted, a one-line message, status 130.
TEST_F(SimCli, AStopSignalEndsALongRunWithWholeRowsAndAMarker) {
  struct Case {
    std::string args;
    int signal;
    std::string output;  // the file that must hold the marker ("": standard output)
    std::string marker;
  } cases[] = {
      {"trace --ref-hz 1000 --ticks 1000000000000", SIGINT, "", "# incomplete: interrupted by SIGINT after tick "},
      {"trace --ref-steps 0:1000,1:5000 --ticks 1000000000000", SIGTERM, "",
       "# incomplete: interrupted by SIGTERM after tick "},
      {"sweep --count 4 --ticks 1000000000 --jobs 2", SIGINT, "", "# incomplete: interrupted by SIGINT: 0 of 4 frequencies"},
      {"sweep --count 3 --ticks 1000000000 --jobs 1", SIGTERM, "", "# incomplete: interrupted by SIGTERM: 0 of 3"},
      {"characterise --jobs 2 --out " + (dir / "sheet").string(), SIGINT, "sheet/points.csv",
       "# incomplete: interrupted by SIGINT: "},
  };
  // A picture from an earlier run, which a run cut short must not leave
  // beside its own files.
  fs::create_directories(dir / "sheet");
  file("sheet/datasheet.png", "an earlier run's picture");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = tonelock_test::run_until_signal(dir, fmt::format("{} {}", TONELOCK_SIM, c.args), c.signal);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_THAT(r.err, ::testing::StartsWith("tonelock-sim: interrupted by "));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    const std::string out = c.output.empty() ? r.out : tonelock_test::slurp(dir / c.output);
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(out.back(), '\n');
    const std::size_t last = out.rfind('\n', out.size() - 2);
    const std::string marker = out.substr(last + 1);
    EXPECT_THAT(marker, ::testing::StartsWith(c.marker));
    // Every line before the marker is a whole row: as many fields as the header.
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = out.find('\n', start)) <= last; start = end + 1)
      lines.push_back(out.substr(start, end - start));
    ASSERT_GE(lines.size(), 1u);
    for (const std::string& line : lines) ASSERT_EQ(csv_fields(line), csv_fields(lines.front())) << line;
  }
  // An interrupted datasheet says so and draws nothing.
  EXPECT_THAT(tonelock_test::slurp(dir / "sheet" / "datasheet.md"), ::testing::HasSubstr("interrupted by SIGINT"));
  EXPECT_FALSE(fs::exists(dir / "sheet" / "datasheet.png"));
}

// characterise writes its four files as a set: when one of them cannot be
// written, the folder keeps the files it had, whole, and nothing else.
TEST_F(SimCli, ADatasheetThatCannotBeWrittenLeavesTheEarlierOneWhole) {
  const fs::path sheet = dir / "sheet";
  fs::create_directories(sheet);
  const std::string names[] = {"points.csv", "summary.json", "datasheet.md", "datasheet.png"};
  for (const std::string& name : names) file("sheet/" + name, "an earlier run's " + name);
  // No file may grow at all, so whatever the run has measured when it is
  // stopped, its first write fails (and so does its message, unseen here).
  const Result r = tonelock_test::run_until_signal(
      dir, fmt::format("bash -c 'ulimit -f 0; exec {} characterise --jobs 2 --out {}'", TONELOCK_SIM, sheet.string()),
      SIGINT);
  EXPECT_EQ(r.status, 1);
  for (const std::string& name : names) EXPECT_EQ(tonelock_test::slurp(sheet / name), "an earlier run's " + name);
  EXPECT_EQ(std::distance(fs::directory_iterator(sheet), fs::directory_iterator()), 4);  // nothing staged is left
}

// A reference the loop cannot follow as given is run, with a word first.
TEST_F(SimCli, AReferenceTheTicksAliasOrTheClampHoldsIsRunWithAWarning) {
  const auto bits = file("bits", "0101");
  struct Case {
    std::string args, warning;
  } cases[] = {
      {"trace --ref-hz 60000 --ticks 2",
       "tonelock-sim: warning: the reference reaches 60000.0 Hz, above half the tick rate (49940.5 Hz): the ticks "
       "sample it as its alias, 39881.1 Hz, and the loop follows that\n"},
      {"trace --ref-steps 0:1000,0.5:150,1:0 --ticks 2",
       "tonelock-sim: warning: the reference goes down to 150.0 Hz, below the loop's clamp (195.1 Hz, K = 128): K "
       "stays at the clamp and the loop does not follow it\n"},
      {"trace --ref-hz 49940 --ticks 2", ""},
      {"trace --ref-steps 0:0 --ticks 2", ""},
      {"trace --ref-bits " + bits.string() + " --ticks 2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.warning);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
  }
}

TEST_F(SimCli, VersionComesFromTheProject) {
  const Result r = run("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, fmt::format("tonelock-sim {}\n", TONELOCK_VERSION));
}

}  // namespace
