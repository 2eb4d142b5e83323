// tonelock-vboard as a user runs it: one-line errors with status 2 for bad
// input, and a fault report with its own status, never a hang or a crash,
// for a firmware that faults.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <csignal>
#include <fstream>
#include <sstream>

#include "elf_writer.h"
#include "paced_runs.h"
#include "image_runs.h"  // tests/support

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using tonelock_test::Result;

class VboardCli : public tonelock_test::ImageRuns {
 protected:
  VboardCli() : ImageRuns("nesting") {}
};

TEST_F(VboardCli, BadArgumentsAndBadImagesGetOneLineAndStatusTwo) {
  std::ofstream(dir / "text") << "hello\n";
  std::ofstream(dir / "short-bits") << "0101\n";
  std::ofstream(dir / "bad-bits") << "01x1\n";
  vboard_test::write_arm_elf(dir / "no-vectors", {{0x20000000u, vboard_test::words({1, 2})}});
  const std::string ok = image("nesting");
  const std::string cases[] = {
      "",
      ok + " --ticks 0",
      ok + " --seconds abc",
      ok + " --seconds 0",
      ok + " --seconds 1e3",
      ok + " --ref-hz 1000 --ref-bits " + (dir / "short-bits").string(),
      ok + " --ref-hz 1000 --ref-steps 0:1000",
      ok + " --ref-hz -5",
      ok + " --ref-hz 90000000",
      ok + " --ref-hz 1000 --duty 1.5",
      ok + " --ref-steps 0.5:100,0.2:200",
      ok + " --ref-bits " + (dir / "short-bits").string() + " --ticks 10",
      ok + " --ref-bits " + (dir / "bad-bits").string(),
      ok + " --ref-bits " + (dir / "missing").string(),
      ok + " --ref-level 2",
      ok + " --ref-level 1 --duty 0.3",
      ok + " --timing fast",
      ok + " --bogus",
      (dir / "missing.elf").string(),
      (dir / "text").string(),
      std::string(TONELOCK_VBOARD),  // a host executable: 64-bit x86
      (dir / "no-vectors").string(),
      ok + " --ref-hz 0",
      // The live page: a port, --hold beside it, one run to show.
      ok + " --serve 65536",
      ok + " --serve x",
      ok + " --hold",
      ok + " --serve 0 --speed 0",
      ok + " --serve 0 --scenario a.yaml --scenario b.yaml",
      ok + " --gtkw " + (dir / "run.gtkw").string(),
      ok + " --vcd - --gtkw " + (dir / "run.gtkw").string(),
      // The image has no loop variables: what needs them is refused.
      ok + " --csv -",
      ok + " --plot " + (dir / "p.png").string(),
      // A watched variable where none can be, or of a size that wraps a bounds check.
      image("watched_peripheral"),
      image("watched_unmapped"),
      image("watched_astride"),
      image("watched_huge"),
      // --explain-loop: no such symbol, no number after '+', code that never
      // branches back (the handler's "b ." at the head of none), outside flash.
      ok + " --explain-loop no_such_symbol",
      ok + " --explain-loop Reset_Handler+x",
      ok + " --explain-loop Reset_Handler",
      ok + " --explain-loop 0x20000000",
      ok + " --next-line-fetch sometimes",
  };
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    const Result r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_THAT(r.err, ::testing::StartsWith("tonelock-vboard: "));
  }
}

TEST_F(VboardCli, MissingOrMisplacedSymbolsAreNamed) {
  struct Case {
    std::string args;
    const char* message;
  } cases[] = {
      {image("nesting") + " --csv -", "no symbol K, which --csv needs"},
      {image("watched_peripheral"), "symbol K at 0x40000000 (4 bytes) is not in RAM"},
      {image("watched_unmapped"), "symbol K at 0x30000000 (4 bytes) is not in RAM"},
      {image("watched_astride"), "symbol K at 0x2001FFFE (4 bytes) is not in RAM"},
      {image("watched_huge"), "symbol K has 4294967295 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = run(c.args + " --seconds 0.01");
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
}

TEST_F(VboardCli, FaultsEndInAReportWithTheirOwnStatus) {
  struct Case {
    const char* image;
    const char* args;
    int status;
    std::vector<const char*> report;
  } cases[] = {
      {"undefined", "--seconds 0.01", 3, {"undefined instruction at PC 0x", "HardFault_Handler", "HardFault"}},
      {"lockup", "--seconds 0.01", 3, {"lockup", "undefined instruction in HardFault"}},
      {"unmapped", "--seconds 0.01", 4, {"memory fault", "0x30000000", "PC 0x"}},
      {"unmodelled", "--seconds 0.01", 4, {"bus fault", "0x40013000"}},
      {"bad_vector", "--seconds 0.01", 3, {"vector of IRQ 50", "HardFault_Handler"}},
      {"stray", "--seconds 0.01", 3, {"Default_Handler", "IRQ 0"}},
      {"fpu_off", "--seconds 0.01", 3, {"floating-point instruction with the FPU off", "HardFault_Handler"}},
      {"bad_frame", "--seconds 0.01", 3, {"frame at SP 0x30000000 is not in RAM"}},
      {"bad_exc_return", "--seconds 0.01", 3, {"invalid exception return 0xFFFFFFF5", "HardFault_Handler"}},
      {"nesting", "--ticks 1", 3, {"waits at 0x", "never comes"}},
      {"spin_fault", "--ticks 1", 3, {"stayed in HardFault for 1 s", "undefined instruction"}},
      {"stack_in_flash", "--seconds 0.01", 3, {"lockup", "stacking for IRQ 0 failed", "0x08000400 is not in RAM"}},
      // What the chip would do and the board's models cannot is the board's limit.
      {"count_down", "--seconds 0.01", 6, {"board limit: TIM5 counts down, and only up-counting is modelled"}},
      {"centre_aligned", "--seconds 0.01", 6, {"board limit: TIM5 counts centre-aligned"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const Result r = run(fmt::format("{} {}", image(c.image), c.args));
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const char* part : c.report) EXPECT_THAT(r.err, HasSubstr(part));
    EXPECT_THAT(r.out, HasSubstr("simulated time:")) << "the summary still comes";
  }
}

// A PLL configured with dividers the chip cannot use never locks: the core
// stays on its 16 MHz oscillator, time runs to the limit and the summary says
// why. (A core clock of 0 Hz once made the run endless, with a reference or
// without, and 4 GHz made it crawl.)
TEST_F(VboardCli, APllThatCannotLockLeavesTheCoreOnItsClock) {
  struct Case {
    const char* image;
    const char* args;
    const char* why;
  } cases[] = {
      {"pll_n_zero", "--seconds 0.01", "PLLN = 0 is a wrong configuration"},
      {"pll_n_zero", "--seconds 0.01 --ref-hz 1000", "PLLN = 0 is a wrong configuration"},
      {"pll_4ghz", "--seconds 0.01", "PLLM = 1 is a wrong configuration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.image) + " " + c.args);
    const Result r = tonelock_test::run(dir, fmt::format("timeout 60 {} {} {} --no-progress", TONELOCK_VBOARD,
                                                         image(c.image), c.args));
    EXPECT_EQ(r.status, 0) << r.err;
    // 16 MHz for 10 ms, give or take the cycles of the last instruction's timing.
    EXPECT_THAT(r.out, ::testing::ContainsRegex("simulated time: +0\\.010000 s \\(16000[0-9] core cycles"));
    EXPECT_THAT(r.out, HasSubstr(std::string("the PLL is on but never locks: ") + c.why));
    EXPECT_THAT(r.out, HasSubstr("the core stays at 16000000 Hz"));
  }
}

// Each image checks itself and ends in an undefined instruction (status 3)
// when anything is off: nesting its registers, stack alignment and nested
// entries; lazy_fp the deferred save of the floating-point context, FPCCR
// and FPCAR, and the save at entry with lazy stacking off.
TEST_F(VboardCli, ExceptionsKeepTheContextAsTheChipDoes) {
  for (const char* name : {"nesting", "lazy_fp"}) {
    SCOPED_TRACE(name);
    const Result r = run(image(name) + " --seconds 0.01");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("simulated time:    0.010000 s"));
  }
}

// These end through semihosting with exit code 0 once every check held, so
// that one lost on the way fails too: process_stack entries from thread mode
// on the process stack (the frame there, the handler on the main stack with
// SPSEL clear, nested and following entries), also from an unprivileged
// thread; ge_flags the GE and Q bits of the stacked xPSR, restored at return.
TEST_F(VboardCli, ExceptionsFromTheProcessStackAndWithTheFlagsAsTheChipTakesThem) {
  for (const char* name : {"process_stack", "process_stack_unprivileged", "ge_flags"}) {
    SCOPED_TRACE(name);
    const Result r = run(image(name) + " --seconds 0.01");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(", exit code 0\n"));
  }
}

// Two blocks 8 KiB apart that run one after the other (a call and its
// return): a table of blocks keyed by the low bits of their address puts
// them in one place. Every timing model runs the loop to the end.
TEST_F(VboardCli, BlocksThatShareATableSlotRunUnderEveryTiming) {
  for (const char* timing : {"chip", "cortex-m4", "instruction"}) {
    SCOPED_TRACE(timing);
    const Result r = run(fmt::format("{} --seconds 2 --timing {}", image("far_call"), timing));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("simulated time:    2.000000 s"));
  }
}

// An image whose dK is RAM it never writes: its K + 256 dK is nothing a
// 16-bit loop could do, so the change is not judged, and the summary says
// why instead of an NCO frequency of billions of hertz.
TEST_F(VboardCli, VariablesNoLoopCouldHoldAreNotJudged) {
  const Result r = run(image("loose_dk") + " --ref-hz 1000 --seconds 0.05");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("at 1000.0 Hz: not judged: at 0."));
  EXPECT_THAT(r.out, HasSubstr("K = 656 and dK = -1515870811 are not a 16-bit loop's"));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("NCO")));
}

// PE8 high for four instructions, one of them a divide: the pulse is the
// cycles between the two port stores under each timing model. Where two
// instructions fit an access the stamp is a guess, and the summary says so.
// An access that writes back its base leaves the next ones of its block
// certain: the stores after it are stamped at their own instructions.
TEST_F(VboardCli, PeripheralAccessesAreStampedAtTheirInstruction) {
  struct Case {
    const char* image;
    const char* timing;
    const char* pulse;
    bool guessed;
  } cases[] = {
      {"stamps_exact", "instruction", "min 4 / mean 4.0 / max 4 cycles", false},
      {"stamps_exact", "cortex-m4", "min 9 / mean 9.0 / max 9 cycles", false},
      {"stamps_guessed", "instruction", "min 1 / mean 1.0 / max 1 cycles", true},
      // The first access writes its base register back: the next ones are through what it wrote.
      {"stamps_writeback_post", "instruction", "min 3 / mean 3.0 / max 3 cycles", false},
      {"stamps_writeback_pre", "instruction", "min 3 / mean 3.0 / max 3 cycles", false},
      {"stamps_writeback_stm", "instruction", "min 3 / mean 3.0 / max 3 cycles", false},
      {"stamps_writeback_ldr", "instruction", "min 2 / mean 2.0 / max 2 cycles", false},
      {"stamps_writeback_push", "instruction", "min 3 / mean 3.0 / max 3 cycles", false},
      {"stamps_writeback_stm2", "instruction", "min 3 / mean 3.0 / max 3 cycles", false},
      {"stamps_writeback_stm2", "cortex-m4", "min 10 / mean 10.0 / max 10 cycles", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.image) + " " + c.timing);
    const Result r = run(fmt::format("{} --seconds 0.001 --timing {}", image(c.image), c.timing));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(std::string("PE8 probe pulse:   ") + c.pulse));
    EXPECT_EQ(r.out.find("stamped at a guess") != std::string::npos, c.guessed) << r.out;
  }
}

// A trace that a firmware fault cut short says so after its whole rows, and
// so does the VCD: neither looks like a complete run.
TEST_F(VboardCli, AFaultCutsTheTraceShortAndTheTraceSaysSo) {
  const Result r = run(image("faulting_loop") + " --seconds 1 --csv " + (dir / "t.csv").string() + " --vcd " +
                       (dir / "t.vcd").string());
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_THAT(r.out, HasSubstr("run:               cut short, firmware fault: "));
  const std::string csv = tonelock_test::slurp(dir / "t.csv");
  EXPECT_THAT(csv, ::testing::StartsWith("tick,ref,InPat,dK,K,ptrTable,pe10,dac1,dac2\n1,0,0,0,1,0,0,0,0\n2,0,0,0,2,0,0,0,0\n"
                                         "# incomplete: firmware fault: "));
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4);
  EXPECT_THAT(tonelock_test::slurp(dir / "t.vcd"), HasSubstr("$comment incomplete: firmware fault: "));
}

TEST_F(VboardCli, HelpNamesTheExitStatuses) {
  const Result r = run("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* part : {"--ref-hz", "--ref-steps", "--ref-bits", "--csv", "--vcd", "--sr", "--sr-rate", "--gtkw",
                           "--plot", "--plot-window", "--seconds", "--ticks", "--no-fast-forward", "--version",
                           "Exit status", "1    an output could not be opened or written", "2    bad arguments",
                           "3    the firmware faulted", "4    a bus fault", "6    the board's limit",
                           "130  interrupted", "141  the reader of standard output closed it"})
    EXPECT_THAT(r.out, HasSubstr(part));
}

// The project's version, and the engine's as loaded: the one the build found
// (not another copy on the library path).
TEST_F(VboardCli, VersionNamesTheProjectAndTheEngineLoaded) {
  const Result r = run("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, fmt::format("tonelock-vboard {}\nCPU emulator: unicorn {}\n", TONELOCK_VERSION, TONELOCK_UNICORN_VERSION));
}

// The real image, for the habits that need a run.
class VboardRun : public ::testing::Test {
 protected:
  tonelock_test::ScratchDir dir{std::string("run-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  void SetUp() override {
    if (!fs::exists(TONELOCK_FIRMWARE_ELF)) GTEST_SKIP() << "no firmware image at " << TONELOCK_FIRMWARE_ELF;
  }
  std::string command(const std::string& args) const {
    return fmt::format("{} {} {} --no-progress", TONELOCK_VBOARD, TONELOCK_FIRMWARE_ELF, args);
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
};

// Every output is checked before the run: a bad one is one line and status 1,
// and nothing of the run is written (no summary, no other file). One that
// fails during the run ends it the same way, after the summary.
TEST_F(VboardRun, AnUnwritableOutputIsOneLineAndStatusOne) {
  std::ofstream(dir / "plain") << "x";
  struct Case {
    std::string args, message;
    bool before_run;
    std::string shell = "";  // before the tool, in its shell
  } cases[] = {
      {"--vcd " + path("no/such/t.vcd"), "cannot write the VCD file " + path("no/such/t.vcd") + ": No such file or directory", true},
      {"--sr " + path("plain/run.sr"), "cannot write the session file " + path("plain/run.sr") + ": Not a directory", true},
      {"--plot " + path("no/run.png"), "cannot write the plot " + path("no/run.png") + ": No such file or directory", true},
      {"--lcd-png ''", "--lcd-png: an empty path names no file", true},
      {"--sr " + path("a") + " --gtkw " + path("a") + " --vcd " + path("b"), "--gtkw: " + path("a") + " is already an output of this run", true},
      {"--vcd - --sr -", "--vcd and --sr both name standard output", true},
      // Outputs written at the end are checked before the run like the others.
      {"--plot /dev/full", "cannot write the plot /dev/full: No space left on device", true},
      {"--lcd-png /dev/full", "cannot write the display picture /dev/full: No space left on device", true},
      {"--vcd " + path("w.vcd") + " --gtkw /dev/full", "cannot write the GTKWave save file /dev/full: No space left on device", true},
      // The session's first member goes out at 0.21 s, past a file size limit of 8 KiB: the run ends there.
      {"--sr " + path("big.sr") + " --seconds 0.6", "cannot write the session file " + path("big.sr") + ": File too large",
       false, "ulimit -f 16;"},
      // The summary itself.
      {"--seconds 0.01 >/dev/full", "cannot write standard output: No space left on device", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // (in braces, so that a redirection of its own wins)
    const Result r =
        tonelock_test::run(dir, "{ " + c.shell + command("--ref-hz 1000 --csv " + path("ok.csv") + " " + c.args) + "; }");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tonelock-vboard: " + c.message + "\n");
    if (c.before_run) {
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(fs::exists(dir / "ok.csv"));
      EXPECT_FALSE(fs::exists(dir / "a"));
    } else if (!c.shell.empty()) {
      EXPECT_THAT(r.out, HasSubstr("run:               cut short, cannot write the session file"));
      EXPECT_THAT(tonelock_test::slurp(dir / "ok.csv"), HasSubstr("\n# incomplete: cannot write the session file"));
    }
    fs::remove(dir / "ok.csv");
  }
}

// Paced at four times real time (a fifth of a wall second) and flat out: the
// same bytes. (A real-time run is among the slow system tests.)
TEST_F(VboardRun, PacingChangesNothingTheRunComputes) {
  vboard_test::expect_pacing_changes_nothing(dir, "--ref-steps 0:1000,0.7:4000 --seconds 0.8", "4");
}

// The waveforms see PE15 take its first level at time 0 (they once started
// it low, losing a 1 kHz wave's first half period and a line held high).
TEST_F(VboardRun, TheWaveformsStartWithPE15sFirstLevel) {
  struct Case {
    const char* reference;
    char at_zero;           // PE15's value at #0, after the initial dump
    const char* next_edge;  // the first change after it
  } cases[] = {
      {"--ref-hz 1000", '1', "#500000\n0!"},
      {"--ref-hz 1000 --ref-phase 0.5", '0', "#500000\n1!"},
      {"--ref-level 1", '1', nullptr},
      {"--ref-level 0", '0', nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    const Result r = tonelock_test::run(dir, command(fmt::format("{} --seconds 0.002 --vcd {}", c.reference, path("w.vcd"))));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string vcd = tonelock_test::slurp(dir / "w.vcd");
    ASSERT_THAT(vcd, HasSubstr("$var wire 1 ! PE15_ref $end"));
    // PE15's last value at #0: the initial dump's, or a change right after it.
    const std::size_t zero = vcd.find("\n#0\n"), next = vcd.find("\n#", zero + 1);
    const std::string at_zero = vcd.substr(zero, next + 1 - zero);
    const std::size_t last = at_zero.rfind("!\n");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(at_zero[last - 1], c.at_zero);
    if (c.next_edge != nullptr) {
      EXPECT_THAT(vcd.substr(next), ::testing::StartsWith(std::string("\n") + c.next_edge));
    }
  }
}

// SIGINT or SIGTERM ends the run after a whole tick: the summary says it was
// cut short, the CSV ends with its marker after whole rows, the VCD with a
// comment, the session is whole, and the status is 130.
TEST_F(VboardRun, AStopSignalEndsTheRunWithEveryOutputMarked) {
  struct Case {
    std::string args;
    int signal;
    const char* name;
  } cases[] = {
      {"--ref-hz 1000 --seconds 100 --csv " + path("a.csv") + " --vcd " + path("a.vcd") + " --sr " + path("a.sr"), SIGINT, "SIGINT"},
      {"--ref-steps 0:1000,1:4000 --seconds 100 --csv - --plot " + path("b.png"), SIGTERM, "SIGTERM"},
      // Paced: the signal ends the pacing's wait too.
      {"--ref-hz 1000 --seconds 100 --speed 0.5 --csv " + path("a.csv"), SIGTERM, "SIGTERM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = tonelock_test::run_until_signal(dir, command(c.args), c.signal);
    EXPECT_EQ(r.status, 130) << r.err;
    const bool csv_out = c.args.find("--csv -") != std::string::npos;
    const std::string summary = csv_out ? r.err : r.out;
    EXPECT_THAT(summary, HasSubstr(fmt::format("run:               cut short, interrupted by {}, at ", c.name)));
    EXPECT_THAT(r.err, HasSubstr(fmt::format("tonelock-vboard: interrupted by {} at ", c.name)));
    const std::string csv = csv_out ? r.out : tonelock_test::slurp(dir / "a.csv");
    ASSERT_FALSE(csv.empty());
    const std::string marker = fmt::format("\n# incomplete: interrupted by {}\n", c.name);
    ASSERT_GE(csv.size(), marker.size());
    EXPECT_EQ(csv.substr(csv.size() - marker.size()), marker);
    // Whole rows before it: nine fields each.
    std::istringstream rows(csv.substr(0, csv.size() - marker.size() + 1));
    for (std::string row; std::getline(rows, row);) ASSERT_EQ(std::count(row.begin(), row.end(), ','), 8) << row;
  }
  EXPECT_THAT(tonelock_test::slurp(dir / "a.vcd"), ::testing::EndsWith("$comment incomplete: interrupted by SIGINT $end\n"));
  EXPECT_EQ(tonelock_test::slurp(dir / "b.png").substr(0, 4), "\x89PNG");
  if (std::system("command -v sigrok-cli >/dev/null") == 0) {
    const Result show = tonelock_test::run(dir, "sigrok-cli -i " + path("a.sr") + " --show");
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_THAT(show.out, HasSubstr("- DAC2_k: analog"));
  }
}

}  // namespace
