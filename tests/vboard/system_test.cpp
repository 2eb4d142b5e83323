// The real tonelock.elf booted on the virtual board: what its display shows
// with the reference held low and with a 1 kHz reference, and the outputs
// of the command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "first_ticks.h"  // tests/support
#include "paced_runs.h"
#include "run_tool.h"
#include "vboard/elf_image.h"
#include "vboard/machine.h"
#include "vboard/probes.h"
#include "vboard/signal_source.h"
#include "vboard/stm32f407_board.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class BootedFirmware : public ::testing::TestWithParam<vboard::Timing> {
 protected:
  void SetUp() override {
    if (!fs::exists(TONELOCK_FIRMWARE_ELF)) GTEST_SKIP() << "no firmware image at " << TONELOCK_FIRMWARE_ELF;
    image_.emplace(vboard::ElfImage::load(TONELOCK_FIRMWARE_ELF));
    machine_.emplace(board_, *image_, vboard::Machine::Options{GetParam(), true});
    ticks_.emplace(*machine_, board_, vboard::LoopSymbols::find(*image_, board_.memory_map()));
  }
  // Runs with a record of the lines line 1 showed, and also() after every tick.
  vboard::RunResult run(vboard::Seconds seconds, std::function<void(const trace::TickRecord&)> also = {}) {
    // A line counts as shown once it has stood for 1,000 ticks (10 ms): the
    // foreground writes the field a character at a time, far quicker.
    ticks_->on_tick([this, also](const trace::TickRecord& r, vboard::Seconds) {
      const std::string line = board_.chip().lcd.shown()[0];
      if (line != current_) {
        current_ = line;
        stood_ = 0;
      }
      if (++stood_ == 1000 && (shown_.empty() || shown_.back() != line)) shown_.push_back(line);
      if (also) also(r);
    });
    return machine_->run(seconds);
  }

  std::optional<vboard::ElfImage> image_;
  vboard::Stm32f407Board board_;
  std::optional<vboard::Machine> machine_;
  std::optional<vboard::SampleTicks> ticks_;
  std::vector<std::string> shown_;
  std::string current_;
  unsigned stood_ = 0;
};

TEST_P(BootedFirmware, HeldLowShowsTheStartValueThenTheClamp) {
  board_.hold_reference(false);
  const auto result = run(1.6L);  // two refreshes: start-up, then the wait of 5,000,000 counts
  ASSERT_EQ(result.outcome, vboard::Outcome::completed) << result.report;
  ASSERT_GE(shown_.size(), 2u) << ::testing::PrintToString(shown_);
  EXPECT_EQ(shown_.front(), " Fin=    999 Hz ");  // K = 655 at the first refresh, right after the first tick
  EXPECT_EQ(shown_.back(), " Fin=    195 Hz ");
  EXPECT_EQ(ticks_->k(), 128);
  EXPECT_GT(ticks_->count(), 40'000u);
}

TEST_P(BootedFirmware, LocksOntoAOneKilohertzReference) {
  board_.set_reference(std::make_unique<vboard::SteppedSquareWave>(
      std::vector<vboard::SteppedSquareWave::Step>{{0, 1000}}, 0.5L));
  std::int32_t k_min = 1 << 30, k_max = 0;
  const auto result = run(0.9L, [&](const trace::TickRecord& r) {
    if (r.tick > 2000) {  // 20 ms after the first
      k_min = std::min(k_min, r.k);
      k_max = std::max(k_max, r.k);
    }
  });
  ASSERT_EQ(result.outcome, vboard::Outcome::completed) << result.report;
  ASSERT_FALSE(shown_.empty());
  EXPECT_THAT(shown_.back(), ::testing::AnyOf(" Fin=    999 Hz ", " Fin=   1000 Hz ", " Fin=   1002 Hz "));
  EXPECT_GE(k_min, 655);
  EXPECT_LE(k_max, 657);
}

// The firmware sets the chip up as silicon accepts it: no warning, only the
// DAC's range, a true property of its sine (full scale, where the output
// buffer is not linear).
TEST_P(BootedFirmware, DrawsNoWarningButTheDacRange) {
  board_.set_reference(std::make_unique<vboard::SteppedSquareWave>(
      std::vector<vboard::SteppedSquareWave::Step>{{0, 1000}}, 0.5L));
  ASSERT_EQ(run(0.9L).outcome, vboard::Outcome::completed);
  ASSERT_GT(ticks_->count(), 1000u);
  EXPECT_THAT(board_.checks().warnings(), ::testing::IsEmpty()) << board_.checks().report();
  EXPECT_THAT(board_.checks().report(), ::testing::StartsWith("DAC output range:  channel 1 "));
  EXPECT_EQ(ticks_->overruns(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Timings, BootedFirmware,
                         ::testing::Values(vboard::Timing::instruction, vboard::Timing::cortex_m4, vboard::Timing::chip),
                         [](const auto& info) {
                           return std::string(info.param == vboard::Timing::instruction ? "OneCycleAnInstruction"
                                              : info.param == vboard::Timing::cortex_m4 ? "CortexM4"
                                                                                        : "Chip");
                         });

class VboardOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(TONELOCK_FIRMWARE_ELF)) GTEST_SKIP() << "no firmware image at " << TONELOCK_FIRMWARE_ELF;
  }
  tonelock_test::ScratchDir dir{::testing::UnitTest::GetInstance()->current_test_info()->name()};
  tonelock_test::Result run(const std::string& args) {
    return tonelock_test::run(dir, fmt::format("{} {} {} --no-progress", TONELOCK_VBOARD, TONELOCK_FIRMWARE_ELF, args));
  }
};

// Every figure the timing model makes is printed with why it is an estimate:
// the model it comes from and, for the chip's, how far it may be off.
TEST_F(VboardOutputs, EachEstimateSaysWhy) {
  const struct {
    const char* timing;
    const char* pulse;  // the reason for PE8 and the tick budget
    const char* rest;   // for the refresh interval, the first tick and the display's times
  } cases[] = {
      {"chip", "chip model, \u00b115 %", "chip model, \u00b1"},
      {"cortex-m4", "Cortex-M4 model, no flash or bus wait states", "Cortex-M4 model, no flash or bus wait states"},
      {"instruction", "one cycle an instruction, not the chip's time", "one cycle an instruction, not the chip's time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timing);
    const auto r = run(fmt::format("--ref-hz 1000 --seconds 1.5 --timing {}", c.timing));
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    unsigned said = 0;
    for (std::string line; std::getline(lines, line);) {
      const bool pulse = line.starts_with("PE8 probe pulse:") || line.starts_with("tick budget:");
      if (!pulse && !line.starts_with("refresh interval:") && !line.starts_with("sample ticks:") &&
          !line.starts_with("display controller:"))
        continue;
      EXPECT_THAT(line, HasSubstr(pulse ? c.pulse : c.rest));
      ++said;
    }
    EXPECT_EQ(said, 5u) << r.out;
  }
}

// Paced at real time (0.7 wall seconds) and flat out: the same bytes.
TEST_F(VboardOutputs, ARealTimeRunWritesWhatAFlatOutOneWrites) {
  vboard_test::expect_pacing_changes_nothing(dir, "--ref-hz 1000 --seconds 0.7", "1");
}

TEST_F(VboardOutputs, CsvOnStandardOutputPutsTheSummaryOnStandardError) {
  std::ofstream(dir / "bits") << tonelock_test::first_ticks_levels(4);
  const auto r = run(fmt::format("--ref-bits {} --ticks 4 --csv -", (dir / "bits").string()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, tonelock_test::first_ticks_csv(4));
  EXPECT_THAT(r.err, HasSubstr("sample ticks:      4"));
  EXPECT_THAT(r.err, HasSubstr("+----------------+"));
}

TEST_F(VboardOutputs, WritesWaveformsPlotAndSummary) {
  const auto r = run(fmt::format("--ref-hz 1000 --seconds 0.8 --vcd {} --plot {} --lcd-png {}",
                                 (dir / "run.vcd").string(), (dir / "run.png").string(), (dir / "lcd.png").string()));
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* part : {"| Fin=", "display shows:", "simulated time:    0.800000 s", "sample ticks:",
                           "PE8 probe pulse:   min", "tick handler:      min", "stack high-water:", "speed:"})
    EXPECT_THAT(r.out, HasSubstr(part));
  const std::string vcd = tonelock_test::slurp(dir / "run.vcd");
  EXPECT_THAT(vcd, HasSubstr("$enddefinitions $end"));
  // The reference's edges (every 0.5 ms) and the probe pulses are there.
  EXPECT_THAT(vcd, HasSubstr("\n1!\n"));
  EXPECT_THAT(vcd, HasSubstr("\n0!\n"));
  EXPECT_THAT(vcd, HasSubstr("\n1#\n"));
  EXPECT_THAT(vcd, HasSubstr("\n0#\n"));
  for (const char* picture : {"run.png", "lcd.png"}) {
    SCOPED_TRACE(picture);
    const std::string png = tonelock_test::slurp(dir / picture);
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  }
}

// Busy waits run in one step or pass by pass: the same trace, waveforms and
// summary, apart from the speed line, under every timing model.
struct Job {
  const char* name;
  const char* args;
};

void PrintTo(const Job& j, std::ostream* os) { *os << j.name; }

class FastForward : public ::testing::TestWithParam<std::tuple<Job, const char*>> {
 protected:
  void SetUp() override {
    if (!fs::exists(TONELOCK_FIRMWARE_ELF)) GTEST_SKIP() << "no firmware image at " << TONELOCK_FIRMWARE_ELF;
  }
  tonelock_test::ScratchDir dir{std::string("fast-forward-") + std::get<0>(GetParam()).name + "-" +
                                std::get<1>(GetParam())};
};

std::string without_speed(const std::string& summary) {
  std::string out;
  std::istringstream lines(summary);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("speed:", 0) != 0) out += line + '\n';
  return out;
}

TEST_P(FastForward, GivesTheSameOutputsAsRunningEveryPass) {
  const auto& [job, timing] = GetParam();
  std::string summary[2];
  for (const bool fast : {true, false}) {
    const std::string tag = fast ? "fast" : "plain";
    const auto r = tonelock_test::run(
        dir, fmt::format("{} {} {} --timing {} --csv {} --vcd {} --no-progress{}", TONELOCK_VBOARD,
                         TONELOCK_FIRMWARE_ELF, job.args, timing, (dir / (tag + ".csv")).string(),
                         (dir / (tag + ".vcd")).string(), fast ? "" : " --no-fast-forward"));
    ASSERT_EQ(r.status, 0) << r.err;
    summary[fast ? 0 : 1] = r.out;
  }
  EXPECT_EQ(without_speed(summary[0]), without_speed(summary[1]));
  EXPECT_THAT(summary[1], HasSubstr(" 0 busy-wait passes fast-forwarded"));
  EXPECT_THAT(summary[0], ::testing::Not(HasSubstr(" 0 busy-wait passes fast-forwarded")));
  EXPECT_TRUE(tonelock_test::slurp(dir / "fast.csv") == tonelock_test::slurp(dir / "plain.csv")) << "CSV differs";
  EXPECT_TRUE(tonelock_test::slurp(dir / "fast.vcd") == tonelock_test::slurp(dir / "plain.vcd")) << "VCD differs";
}

const Job kJobs[] = {
    {"main_job", "--ref-hz 1000 --seconds 1.5"},
    {"step_response", "--ref-steps 0:1000,0.8:2500 --seconds 1.2"},
};

INSTANTIATE_TEST_SUITE_P(Jobs, FastForward,
                         ::testing::Combine(::testing::ValuesIn(kJobs), ::testing::Values("instruction", "cortex-m4", "chip")),
                         [](const auto& info) {
                           std::string t = std::get<1>(info.param);
                           std::replace(t.begin(), t.end(), '-', '_');
                           return std::string(std::get<0>(info.param).name) + "_" + t;
                         });

// What the board keeps from one run of a block to the next, each worked out
// afresh every time instead (--no-cache): the same trace, waveforms and
// summary, apart from the speed line, under every timing model.
class KeptAnswers : public FastForward {};

TEST_P(KeptAnswers, GiveTheOutputsOfWorkingThemOutAfresh) {
  const auto& [job, timing] = GetParam();
  const auto outputs = [&](const std::string& tag, const std::string& no_cache) {
    const auto r = tonelock_test::run(
        dir, fmt::format("{} {} {} --timing {} --csv {} --vcd {} --no-progress{}", TONELOCK_VBOARD,
                         TONELOCK_FIRMWARE_ELF, job.args, timing, (dir / (tag + ".csv")).string(),
                         (dir / (tag + ".vcd")).string(), no_cache.empty() ? "" : " --no-cache " + no_cache));
    EXPECT_EQ(r.status, 0) << r.err;
    return std::array{without_speed(r.out), tonelock_test::slurp(dir / (tag + ".csv")),
                      tonelock_test::slurp(dir / (tag + ".vcd"))};
  };
  const auto kept = outputs("kept", "");
  std::vector<std::string> caches{"access", "waits"};
  if (std::string(timing) == "chip") caches.emplace_back("chip-runs");
  for (const std::string& cache : caches) {
    SCOPED_TRACE(cache + " afresh");
    const auto afresh = outputs(cache, cache);
    EXPECT_EQ(afresh[0], kept[0]);
    EXPECT_TRUE(afresh[1] == kept[1]) << "CSV differs";
    EXPECT_TRUE(afresh[2] == kept[2]) << "VCD differs";
  }
}

const Job kReuseJobs[] = {
    {"demo", "--ref-steps 0:1000,1:4000 --seconds 2"},
    {"step_response", "--ref-steps 0:1000,0.8:2500 --seconds 1.2"},
};

INSTANTIATE_TEST_SUITE_P(Jobs, KeptAnswers,
                         ::testing::Combine(::testing::ValuesIn(kReuseJobs),
                                            ::testing::Values("instruction", "cortex-m4", "chip")),
                         [](const auto& info) {
                           std::string t = std::get<1>(info.param);
                           std::replace(t.begin(), t.end(), '-', '_');
                           return std::string(std::get<0>(info.param).name) + "_" + t;
                         });

// A trace that cannot be written ends the run at once, with the summary of
// what ran and the tool's error status (a file size limit of 256 KiB).
TEST_F(VboardOutputs, AnOutputThatFailsEndsTheRun) {
  const std::string csv = (dir / "limited.csv").string();
  const auto r = tonelock_test::run(
      dir, fmt::format("ulimit -f 512; {} {} --no-progress --ref-hz 1000 --ticks 200000 --csv {}", TONELOCK_VBOARD,
                       TONELOCK_FIRMWARE_ELF, csv));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tonelock-vboard: cannot write the CSV file " + csv + ": File too large\n");
  const auto at = r.out.find("sample ticks:");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_LT(std::stoul(r.out.substr(at + 13)), 200000u);
}

// The summary answers what a user would dig out of the CSV: the first tick,
// the tick period, the lock after each change (by the datasheet's
// definition) and what the ticks will make of the reference.
TEST_F(VboardOutputs, TheSummaryAnswersEachChangeOfTheReference) {
  struct Case {
    std::string args;
    std::vector<std::string> lines;
  } cases[] = {
      {"--ref-steps 0:1000,0.8:4000 --seconds 2",
       {"sample ticks:      ", ", the first at 0.62", " s, then one every 10.0119 us (99881.1",
        "lock after each change of the reference", "   0.000000 s, at 1000.0 Hz: ", " from the first tick",
        "   0.800000 s, to 4000.0 Hz: locked after "}},
      {"--ref-hz 60000 --seconds 0.6",
       {"warning:           the reference reaches 60000.0 Hz, above half the tick rate (49940.5 Hz): the ticks sample "
        "it as its alias, 39881.1 Hz"}},
      {"--ref-steps 0:1000,0.5:150 --seconds 0.7", {"warning:           the reference goes down to 150.0 Hz, below the loop's clamp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& line : c.lines) EXPECT_THAT(r.out, HasSubstr(line));
  }
  // The step's lock time is about what the datasheet finds for such a step (1 to 5 kHz: 92 ms).
  const auto r = run("--ref-steps 0:1000,0.8:4000 --seconds 2");
  const auto at = r.out.find("to 4000.0 Hz: locked after ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const double ms = std::stod(r.out.substr(at + 27));
  EXPECT_GT(ms, 30);
  EXPECT_LT(ms, 150);
}

// A real run's waveforms, read by the viewers' own tools to their end: the
// display bus is there, the session holds every sample of the run.
TEST_F(VboardOutputs, TheViewersReadTheRunsWaveformsWhole) {
  if (std::system("command -v sigrok-cli >/dev/null") != 0) GTEST_SKIP() << "sigrok-cli is not installed (scripts/deps installs it)";
  const auto r = run(fmt::format("--ref-hz 1000 --seconds 0.7 --vcd {} --sr {} --gtkw {}", (dir / "run.vcd").string(),
                                 (dir / "run.sr").string(), (dir / "run.gtkw").string()));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto vcd = tonelock_test::run(dir, fmt::format("sigrok-cli -i {} --show", (dir / "run.vcd").string()));
  ASSERT_EQ(vcd.status, 0) << vcd.err;
  EXPECT_THAT(vcd.out, HasSubstr("Channels: 33\n"));
  EXPECT_THAT(vcd.out, HasSubstr("Logic sample count: 7000000"));  // 0.7 s at 1 ns, to the run's last block
  const auto sr = tonelock_test::run(dir, fmt::format("sigrok-cli -i {} --show", (dir / "run.sr").string()));
  ASSERT_EQ(sr.status, 0) << sr.err;
  EXPECT_THAT(sr.out, HasSubstr("Samplerate: 10000000\nChannels: 11\n"));
  EXPECT_THAT(sr.out, HasSubstr("Logic sample count: 700000"));
  // The display's strobe and the loop's pins move in the session (sigrok's VCD output of it: "#t 1! 0\"").
  const char* moving[] = {"PD6_E", "PD7_RS", "PE15_ref", "PE10_nco", "PE8_probe"};
  const auto dump = tonelock_test::run(dir, fmt::format("sigrok-cli -i {} -O vcd -C PD6_E,PD7_RS,PE15_ref,PE10_nco,PE8_probe",
                                                        (dir / "run.sr").string()));
  ASSERT_EQ(dump.status, 0) << dump.err;
  std::map<std::string, std::string> ids;
  std::map<std::string, int> changes;
  std::istringstream words(dump.out);
  for (std::string w; words >> w;) {
    if (w == "$var") {
      std::string type, width, id, name;
      words >> type >> width >> id >> name;
      ids[id] = name;
    } else if ((w[0] == '0' || w[0] == '1') && ids.contains(w.substr(1))) {
      ++changes[ids[w.substr(1)]];
    }
  }
  for (const char* channel : moving) EXPECT_GT(changes[channel], 2) << channel;
  const std::string save = tonelock_test::slurp(dir / "run.gtkw");
  EXPECT_THAT(save, HasSubstr(fmt::format("[dumpfile] \"{}\"", (dir / "run.vcd").string())));
  EXPECT_THAT(save, HasSubstr("[timestart] 695000"));  // the last five periods at 1 kHz of a run that ends at its last block
}

// The DAC converts a code to that fraction of VREF+, which is the supply:
// the session's volts follow --vdd, as the summary's range does.
TEST_F(VboardOutputs, TheSessionsDacVoltsFollowTheSupply) {
  if (std::system("command -v sigrok-cli >/dev/null") != 0) GTEST_SKIP() << "sigrok-cli is not installed (scripts/deps installs it)";
  const auto dac1_peak = [&](const std::string& supply) {
    const fs::path sr = dir / ("run" + supply + ".sr");
    const auto r = run(fmt::format("--ref-hz 1000 --seconds 0.7 --sr {} --sr-rate 100000{}", sr.string(),
                                   supply.empty() ? "" : " --vdd " + supply));
    EXPECT_EQ(r.status, 0) << r.err;
    const auto analog = tonelock_test::run(dir, fmt::format("sigrok-cli -i {} -O analog", sr.string()));
    double peak = 0;
    std::istringstream lines(analog.out);
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("DAC1_sine: ")) peak = std::max(peak, std::stod(line.substr(11)));
    return peak;
  };
  const double nominal = dac1_peak(""), low = dac1_peak("2.5");
  ASSERT_GT(nominal, 3.0);  // the sine reaches near the rail at the default 3.3 V
  EXPECT_NEAR(low, nominal * 2.5 / 3.3, 0.01);
}

TEST(StalledImage, WaitingForTicksThatNeverComeEnds) {
  const fs::path image = fs::path(TONELOCK_VBOARD_IMAGES) / "spin_thread.elf";
  if (!fs::exists(image)) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  tonelock_test::ScratchDir dir("stalled");
  const auto r = tonelock_test::run(dir, fmt::format("{} {} --ticks 1 --no-progress", TONELOCK_VBOARD, image.string()));
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_THAT(r.err, HasSubstr("no sample tick for 10 s of simulated time"));
}

}  // namespace
