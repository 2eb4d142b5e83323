// Not a test: the cost of the waveform writers for a board's worth of
// changes (a tick every 10 us: the probe pulse, both DACs, PE10; the
// reference every 500 us), per simulated second, into /dev/null.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "outputs/sigrok_session.h"
#include "outputs/vcd_writer.h"

namespace {

using namespace outputs;

std::vector<WaveChannel> channels() {
  std::vector<WaveChannel> c;
  for (const char* name : {"PE15_ref", "PE10_nco", "PE8_probe", "PD0_DB4", "PD1_DB5", "PD2_DB6", "PD3_DB7", "PD6_E", "PD7_RS"})
    c.push_back(WaveChannel{name, WaveKind::logic, 1, 1, "", 0});
  c.push_back({"DAC1_sine", WaveKind::analog, 12, 3.3 / 4095, "V", 2048});
  c.push_back({"DAC2_k", WaveKind::analog, 12, 3.3 / 4095, "V", 0});
  return c;
}

void run(WaveformWriter& w, double seconds) {
  const double tick = 841 / 84e6;
  for (long i = 1; static_cast<double>(i) * tick < seconds; ++i) {
    const double t = static_cast<double>(i) * tick;
    w.change(2, 1, t);
    w.change(9, static_cast<std::uint32_t>(2048 + 2000 * std::sin(static_cast<double>(i) / 15.0)), t + 1e-7);
    w.change(10, 164, t + 1.1e-7);
    w.change(1, static_cast<std::uint32_t>((i / 50) % 2), t + 1.2e-7);
    w.change(2, 0, t + 2.4e-7);
    if (i % 50 == 25) w.change(0, static_cast<std::uint32_t>((i / 50) % 2), t + 3e-6);
  }
  w.finish(seconds);
}

void BM_Vcd(benchmark::State& state) {
  for (auto _ : state) {
    auto out = OutputFile::open("/dev/null", "VCD file");
    VcdWriter w(out, channels(), "stm32f407", "bench");
    run(w, 0.1);
    out.close();
  }
  state.counters["simulated_s_per_wall_s"] = benchmark::Counter(0.1, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Session(benchmark::State& state) {
  for (auto _ : state) {
    auto out = OutputFile::open("/dev/null", "session file");
    SigrokSessionWriter w(out, channels(), static_cast<std::uint64_t>(state.range(0)));
    run(w, 0.1);
    out.close();
  }
  state.counters["simulated_s_per_wall_s"] = benchmark::Counter(0.1, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_Vcd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Session)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
