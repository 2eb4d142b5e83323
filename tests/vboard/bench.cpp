// How fast the virtual board runs, as ratios measured side by side in one run:
// - the main job (the demo's: the real image from reset, the reference at
//   1 kHz stepping to 4 kHz at 1 s, 2 s) with every pass of the firmware's
//   busy waits run and with them fast-forwarded, under each timing model;
// - the same with everything the machine keeps from one run of a block to
//   the next worked out afresh every time (--no-cache all), against kept;
// - a CPU-bound image (no waits, no interrupts) under the chip's timings
//   against the Cortex-M4's, in guest instructions per wall second;
// - the tool itself on the unicorn library it was built with and on the
//   system's other one (through the library path), where there is one;
// - the tool against another build of it (an earlier commit's, say) that
//   TONELOCK_BENCH_BASELINE names: the demo's job and the CPU-bound image
//   under both timing models, before and after measured in turn.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "run_tool.h"
#include "vboard/elf_image.h"
#include "vboard/machine.h"
#include "vboard/probes.h"
#include "vboard/signal_source.h"
#include "vboard/stm32f407_board.h"

namespace {

using vboard::Machine;
using vboard::Timing;

struct Run {
  double simulated = 0, wall = 0, instructions = 0, ticks = 0, skipped = 0;
  Run& operator+=(const Run& r) {
    simulated += r.simulated;
    wall += r.wall;
    instructions += r.instructions;
    ticks += r.ticks;
    skipped += r.skipped;
    return *this;
  }
  double speed() const { return simulated / wall; }                 // simulated s per wall s
  double mips() const { return instructions / wall / 1e6; }         // million guest instructions per wall s
};

constexpr Timing kTimings[] = {Timing::instruction, Timing::cortex_m4, Timing::chip};
constexpr vboard::Seconds kMainJob = 2;

Machine::Options options(Timing timing, bool fast_forward, bool kept) {
  Machine::Options o{timing, fast_forward};
  if (!kept) {
    o.reuse = {.access_answers = false, .wait_analysis = false};
    o.chip.reuse_runs = false;
  }
  return o;
}

Run main_job(const vboard::ElfImage& image, const Machine::Options& o) {
  vboard::Stm32f407Board board;
  Machine machine(board, image, o);
  board.set_reference(std::make_unique<vboard::SteppedSquareWave>(
      std::vector<vboard::SteppedSquareWave::Step>{{0, 1000}, {1, 4000}}, 0.5L));
  vboard::SampleTicks ticks(machine, board, vboard::LoopSymbols::find(image, board.memory_map()));
  machine.run(kMainJob);
  return {static_cast<double>(machine.seconds()), machine.wall_seconds(), static_cast<double>(machine.instructions()),
          static_cast<double>(ticks.count()), static_cast<double>(machine.fast_forwarded_passes())};
}

bool have(benchmark::State& state, const std::filesystem::path& file) {
  if (std::filesystem::exists(file)) return true;
  state.SkipWithError(("no " + file.string()).c_str());
  return false;
}

// Every pass against fast-forwarded. Argument: the timing model (0
// instruction, 1 cortex-m4, 2 chip, the default).
void BM_MainJob(benchmark::State& state) {
  if (!have(state, TONELOCK_FIRMWARE_ELF)) return;
  const auto image = vboard::ElfImage::load(TONELOCK_FIRMWARE_ELF);
  const Timing timing = kTimings[state.range(0)];
  Run plain, fast;
  for (auto _ : state) {
    plain += main_job(image, options(timing, false, true));
    fast += main_job(image, options(timing, true, true));
  }
  state.counters["every_pass_sim_s_per_wall_s"] = plain.speed();
  state.counters["fast_forward_sim_s_per_wall_s"] = fast.speed();
  state.counters["ratio"] = fast.speed() / plain.speed();
  state.counters["passes_skipped"] = fast.skipped / static_cast<double>(state.iterations());
  state.counters["ticks_per_wall_s"] = fast.ticks / fast.wall;
}
BENCHMARK(BM_MainJob)->ArgName("timing")->DenseRange(0, 2)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// Fast-forwarded, with what the machine keeps from one run of a block to the
// next against everything worked out afresh. Argument: the timing model.
void BM_KeptAnswers(benchmark::State& state) {
  if (!have(state, TONELOCK_FIRMWARE_ELF)) return;
  const auto image = vboard::ElfImage::load(TONELOCK_FIRMWARE_ELF);
  const Timing timing = kTimings[state.range(0)];
  Run afresh, kept;
  for (auto _ : state) {
    afresh += main_job(image, options(timing, true, false));
    kept += main_job(image, options(timing, true, true));
  }
  state.counters["afresh_sim_s_per_wall_s"] = afresh.speed();
  state.counters["kept_sim_s_per_wall_s"] = kept.speed();
  state.counters["ratio"] = kept.speed() / afresh.speed();
}
BENCHMARK(BM_KeptAnswers)->ArgName("timing")->DenseRange(0, 2)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// Code and nothing else: the cost of the block hook and the timing model per block.
void BM_CpuBound(benchmark::State& state) {
  const std::filesystem::path file = std::filesystem::path(TONELOCK_VBOARD_IMAGES) / "cpu_bound.elf";
  if (!have(state, file)) return;
  const auto image = vboard::ElfImage::load(file);
  const auto run = [&](Timing timing) {
    vboard::Stm32f407Board board;
    Machine machine(board, image, options(timing, true, true));
    machine.run(1);
    return Run{static_cast<double>(machine.seconds()), machine.wall_seconds(),
               static_cast<double>(machine.instructions()), 0, 0};
  };
  Run chip, m4;
  for (auto _ : state) {
    chip += run(Timing::chip);
    m4 += run(Timing::cortex_m4);
  }
  state.counters["chip_M_instructions_per_wall_s"] = chip.mips();
  state.counters["cortex_m4_M_instructions_per_wall_s"] = m4.mips();
  state.counters["chip_over_cortex_m4"] = chip.mips() / m4.mips();
}
BENCHMARK(BM_CpuBound)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// The tool on the main job, loading the unicorn it was built with and the
// system's other one: simulated s per wall s as its summary says.
void BM_UnicornVersions(benchmark::State& state) {
  const std::string other = TONELOCK_OTHER_UNICORN_DIR;
  if (other.empty()) {
    state.SkipWithError("the system has no other unicorn");
    return;
  }
  if (!have(state, TONELOCK_FIRMWARE_ELF) || !have(state, TONELOCK_VBOARD)) return;
  const tonelock_test::ScratchDir dir("bench-unicorn");
  const auto speed = [&](const std::string& environment, std::string& version) {
    const auto v = tonelock_test::run(dir, fmt::format("{}{} --version", environment, TONELOCK_VBOARD));
    std::smatch m;
    if (std::regex_search(v.out, m, std::regex("unicorn ([0-9.]+)"))) version = m[1];
    const auto r = tonelock_test::run(dir, fmt::format("{}{} {} --ref-steps 0:1000,1:4000 --seconds 2 --no-progress",
                                                       environment, TONELOCK_VBOARD, TONELOCK_FIRMWARE_ELF));
    if (!std::regex_search(r.out, m, std::regex("speed: +([0-9.]+) simulated s per wall s"))) return 0.0;
    return std::stod(m[1]);
  };
  std::string built, loaded;
  double with_built = 0, with_other = 0;
  for (auto _ : state) {
    with_other += speed(fmt::format("LD_LIBRARY_PATH={} ", other), loaded);
    with_built += speed("", built);
  }
  const auto n = static_cast<double>(state.iterations());
  state.SetLabel(fmt::format("unicorn {} against {}", built, loaded));
  state.counters["built_with_sim_s_per_wall_s"] = with_built / n;
  state.counters["other_sim_s_per_wall_s"] = with_other / n;
  state.counters["ratio"] = with_built / with_other;
}
BENCHMARK(BM_UnicornVersions)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// What the tool's summary says of a run: simulated s per wall s, and guest instructions per wall s.
struct ToolRun {
  double speed = 0, instructions_per_s = 0;
};
ToolRun tool_run(const tonelock_test::ScratchDir& dir, const std::string& tool, const std::string& args) {
  const auto r = tonelock_test::run(dir, fmt::format("{} {} --no-progress", tool, args));
  std::smatch speed, time;
  if (!std::regex_search(r.out, speed, std::regex("speed: +([0-9.]+) simulated s per wall s")) ||
      !std::regex_search(r.out, time, std::regex("simulated time: +([0-9.]+) s \\(.* ([0-9]+) instructions\\)")))
    return {};
  const double s = std::stod(speed[1]);
  return {s, std::stod(time[2]) * s / std::stod(time[1])};
}

// This build's tool against the one TONELOCK_BENCH_BASELINE names, each
// run in turn: the demo's job (simulated s per wall s) and the CPU-bound
// image under the chip's and the Cortex-M4's timings (million guest
// instructions per wall s, and chip over cortex-m4).
void BM_AgainstBaseline(benchmark::State& state) {
  const char* baseline = std::getenv("TONELOCK_BENCH_BASELINE");
  if (baseline == nullptr || *baseline == '\0') {
    state.SkipWithError("TONELOCK_BENCH_BASELINE names no other build of tonelock-vboard");
    return;
  }
  const std::filesystem::path cpu_bound = std::filesystem::path(TONELOCK_VBOARD_IMAGES) / "cpu_bound.elf";
  if (!have(state, TONELOCK_FIRMWARE_ELF) || !have(state, TONELOCK_VBOARD) || !have(state, baseline) ||
      !have(state, cpu_bound))
    return;
  const tonelock_test::ScratchDir dir("bench-baseline");
  const std::string demo = fmt::format("{} --ref-steps 0:1000,1:4000 --seconds 2", TONELOCK_FIRMWARE_ELF);
  const auto bound = [&](const char* timing) { return fmt::format("{} --seconds 2 --timing {}", cpu_bound.string(), timing); };
  struct Side {
    std::vector<double> demo;
    double chip = 0, m4 = 0;
  } before, after;
  for (auto _ : state) {
    for (const auto& [tool, side] : {std::pair{std::string(baseline), &before}, std::pair{std::string(TONELOCK_VBOARD), &after}}) {
      side->demo.push_back(tool_run(dir, tool, demo).speed);
      side->chip += tool_run(dir, tool, bound("chip")).instructions_per_s;
      side->m4 += tool_run(dir, tool, bound("cortex-m4")).instructions_per_s;
    }
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  const auto n = static_cast<double>(state.iterations());
  state.counters["before_demo_sim_s_per_wall_s"] = median(before.demo);
  state.counters["after_demo_sim_s_per_wall_s"] = median(after.demo);
  state.counters["demo_ratio"] = median(after.demo) / median(before.demo);
  state.counters["before_chip_M_per_wall_s"] = before.chip / n / 1e6;
  state.counters["after_chip_M_per_wall_s"] = after.chip / n / 1e6;
  state.counters["before_cortex_m4_M_per_wall_s"] = before.m4 / n / 1e6;
  state.counters["after_cortex_m4_M_per_wall_s"] = after.m4 / n / 1e6;
  state.counters["before_chip_over_cortex_m4"] = before.chip / before.m4;
  state.counters["after_chip_over_cortex_m4"] = after.chip / after.m4;
}
BENCHMARK(BM_AgainstBaseline)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
