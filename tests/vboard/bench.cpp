// How fast the virtual board runs the main job (the real image with a 1 kHz
// reference): simulated seconds per wall second, and where the time goes.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "vboard/elf_image.h"
#include "vboard/machine.h"
#include "vboard/probes.h"
#include "vboard/signal_source.h"
#include "vboard/stm32f407_board.h"

namespace {

// From reset: 0.46 s of start-up on the 16 MHz oscillator, then the locked
// loop at 168 MHz. Arguments: simulated milliseconds, timing model (0 one
// cycle an instruction, 1 Cortex-M4 timings), fast-forward of busy waits (1 on).
void BM_MainJob(benchmark::State& state) {
  if (!std::filesystem::exists(TONELOCK_FIRMWARE_ELF)) {
    state.SkipWithError("no firmware image");
    return;
  }
  const auto image = vboard::ElfImage::load(TONELOCK_FIRMWARE_ELF);
  const vboard::Seconds seconds = static_cast<vboard::Seconds>(state.range(0)) / 1000;
  const vboard::Machine::Options options{state.range(1) == 0 ? vboard::Timing::instruction : vboard::Timing::cortex_m4,
                                         state.range(2) != 0};
  double simulated = 0, wall = 0, instructions = 0, ticks = 0, skipped = 0;
  for (auto _ : state) {
    vboard::Stm32f407Board board;
    vboard::Machine machine(board, image, options);
    board.set_reference(std::make_unique<vboard::SteppedSquareWave>(
        std::vector<vboard::SteppedSquareWave::Step>{{0, 1000}}, 0.5L));
    vboard::SampleTicks sample_ticks(machine, board, vboard::LoopSymbols::find(image, board.memory_map()));
    machine.run(seconds);
    simulated += static_cast<double>(machine.seconds());
    wall += machine.wall_seconds();
    instructions += static_cast<double>(machine.instructions());
    ticks += static_cast<double>(sample_ticks.count());
    skipped += static_cast<double>(machine.fast_forwarded_passes());
  }
  state.counters["sim_s_per_wall_s"] = simulated / wall;
  state.counters["MIPS"] = instructions / wall / 1e6;
  state.counters["ticks_per_s"] = ticks / wall;
  state.counters["passes_skipped"] = skipped / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MainJob)
    ->ArgNames({"ms", "timing", "ff"})
    ->ArgsProduct({{1500, 5000}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kSecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
