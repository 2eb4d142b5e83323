// How fast the virtual board runs the main job (the real image with a 1 kHz
// reference from reset): simulated seconds per wall second with every pass
// of the firmware's busy waits run and with them fast-forwarded, side by
// side, and the ratio of the two.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "vboard/elf_image.h"
#include "vboard/machine.h"
#include "vboard/probes.h"
#include "vboard/signal_source.h"
#include "vboard/stm32f407_board.h"

namespace {

struct Run {
  double simulated = 0, wall = 0, instructions = 0, ticks = 0, skipped = 0;
};

Run main_job(const vboard::ElfImage& image, vboard::Seconds seconds, vboard::Timing timing, bool fast_forward) {
  vboard::Stm32f407Board board;
  vboard::Machine machine(board, image, {timing, fast_forward});
  board.set_reference(std::make_unique<vboard::SteppedSquareWave>(
      std::vector<vboard::SteppedSquareWave::Step>{{0, 1000}}, 0.5L));
  vboard::SampleTicks ticks(machine, board, vboard::LoopSymbols::find(image, board.memory_map()));
  machine.run(seconds);
  return {static_cast<double>(machine.seconds()), machine.wall_seconds(), static_cast<double>(machine.instructions()),
          static_cast<double>(ticks.count()), static_cast<double>(machine.fast_forwarded_passes())};
}

// From reset: about half a second of start-up on the 16 MHz oscillator, then
// the locked loop at 168 MHz. Arguments: simulated milliseconds, timing model
// (0 one cycle an instruction, 1 Cortex-M4 timings, 2 the chip's timings with
// its flash interface, the default).
void BM_MainJob(benchmark::State& state) {
  if (!std::filesystem::exists(TONELOCK_FIRMWARE_ELF)) {
    state.SkipWithError("no firmware image");
    return;
  }
  const auto image = vboard::ElfImage::load(TONELOCK_FIRMWARE_ELF);
  const vboard::Seconds seconds = static_cast<vboard::Seconds>(state.range(0)) / 1000;
  constexpr vboard::Timing timings[] = {vboard::Timing::instruction, vboard::Timing::cortex_m4, vboard::Timing::chip};
  const auto timing = timings[state.range(1)];
  Run plain, fast;
  for (auto _ : state) {
    for (const bool ff : {false, true}) {
      const Run r = main_job(image, seconds, timing, ff);
      Run& sum = ff ? fast : plain;
      sum.simulated += r.simulated;
      sum.wall += r.wall;
      sum.instructions += r.instructions;
      sum.ticks += r.ticks;
      sum.skipped += r.skipped;
    }
  }
  state.counters["every_pass_sim_s_per_wall_s"] = plain.simulated / plain.wall;
  state.counters["fast_forward_sim_s_per_wall_s"] = fast.simulated / fast.wall;
  state.counters["ratio"] = (fast.simulated / fast.wall) / (plain.simulated / plain.wall);
  state.counters["passes_skipped"] = fast.skipped / static_cast<double>(state.iterations());
  state.counters["ticks_per_wall_s"] = fast.ticks / fast.wall;
}
BENCHMARK(BM_MainJob)
    ->ArgNames({"ms", "timing"})
    ->ArgsProduct({{1500, 5000}, {0, 1, 2}})
    ->Unit(benchmark::kSecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
