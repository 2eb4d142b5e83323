// How fast the virtual board runs the main job (the real image with a 1 kHz
// reference): simulated seconds per wall second, and where the time goes.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "vboard/board_runner.h"
#include "vboard/elf_image.h"
#include "vboard/signal_source.h"

namespace {

// From reset: 0.46 s of start-up on the 16 MHz oscillator, then the locked
// loop at 168 MHz. Arguments: simulated milliseconds, timing model (0 one
// cycle an instruction, 1 Cortex-M4 timings).
void BM_MainJob(benchmark::State& state) {
  if (!std::filesystem::exists(TONELOCK_FIRMWARE_ELF)) {
    state.SkipWithError("no firmware image");
    return;
  }
  const auto image = vboard::ElfImage::load(TONELOCK_FIRMWARE_ELF);
  const vboard::Seconds seconds = static_cast<vboard::Seconds>(state.range(0)) / 1000;
  double simulated = 0, wall = 0, instructions = 0, ticks = 0;
  for (auto _ : state) {
    vboard::BoardRunner board(image);
    board.set_timing(state.range(1) == 0 ? vboard::Timing::instruction : vboard::Timing::cortex_m4);
    board.set_source(std::make_unique<vboard::SteppedSquareWave>(
        std::vector<vboard::SteppedSquareWave::Step>{{0, 1000}}, 0.5L));
    vboard::RunLimits limits;
    limits.seconds = seconds;
    board.run(limits);
    simulated += static_cast<double>(board.seconds());
    wall += board.wall_seconds();
    instructions += static_cast<double>(board.cycles());
    ticks += static_cast<double>(board.ticks());
  }
  state.counters["sim_s_per_wall_s"] = simulated / wall;
  state.counters["MIPS"] = instructions / wall / 1e6;
  state.counters["ticks_per_s"] = ticks / wall;
}
BENCHMARK(BM_MainJob)->Args({1500, 0})->Args({1500, 1})->Args({5000, 0})->Args({5000, 1})->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
