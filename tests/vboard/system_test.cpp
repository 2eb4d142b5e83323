// The real tonelock.elf booted on the virtual board: what its display shows
// with the reference held low and with a 1 kHz reference, and the outputs
// of the command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "first_ticks.h"  // tests/support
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
  const auto result = run(1.4L);  // two refreshes: start-up, then the wait of 5,000,000 counts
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
    if (r.tick > 1000) {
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

INSTANTIATE_TEST_SUITE_P(Timings, BootedFirmware,
                         ::testing::Values(vboard::Timing::instruction, vboard::Timing::cortex_m4),
                         [](const auto& info) {
                           return std::string(info.param == vboard::Timing::instruction ? "OneCycleAnInstruction"
                                                                                        : "CortexM4");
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

TEST_F(VboardOutputs, CsvOnStandardOutputPutsTheSummaryOnStandardError) {
  std::ofstream(dir / "bits") << tonelock_test::first_ticks_levels(4);
  const auto r = run(fmt::format("--ref-bits {} --ticks 4 --csv -", (dir / "bits").string()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, tonelock_test::first_ticks_csv(4));
  EXPECT_THAT(r.err, HasSubstr("sample ticks:      4"));
  EXPECT_THAT(r.err, HasSubstr("+----------------+"));
}

TEST_F(VboardOutputs, WritesWaveformsPlotAndSummary) {
  const auto r = run(fmt::format("--ref-hz 1000 --seconds 0.5 --vcd {} --plot {} --lcd-png {}",
                                 (dir / "run.vcd").string(), (dir / "run.png").string(), (dir / "lcd.png").string()));
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* part : {"| Fin=", "display shows:", "simulated time:    0.500000 s", "sample ticks:",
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
                         ::testing::Combine(::testing::ValuesIn(kJobs), ::testing::Values("instruction", "cortex-m4")),
                         [](const auto& info) {
                           std::string t = std::get<1>(info.param);
                           std::replace(t.begin(), t.end(), '-', '_');
                           return std::string(std::get<0>(info.param).name) + "_" + t;
                         });

// A trace that cannot be written ends the run at once, with the summary of
// what ran and the tool's error status.
TEST_F(VboardOutputs, AnOutputThatFailsEndsTheRun) {
  const auto r = run("--ref-hz 1000 --ticks 200000 --csv /dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tonelock-vboard: cannot write the CSV file /dev/full: No space left on device\n");
  const auto at = r.out.find("sample ticks:");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_LT(std::stoul(r.out.substr(at + 13)), 200000u);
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
