// A CPU-bound image for the virtual board's benchmark: arithmetic in a loop
// that never ends, with calls, tables in flash and buffers in RAM, no busy
// wait, no interrupt and no peripheral access after the set-up (the FPU
// opened; 168 MHz from the 8 MHz crystal with the flash at 5 wait states and
// its accelerator off, as tonelock has it). What costs time is the code
// itself: a board that runs it faster spends less per block. Each round
// leaves its result in `checksum`.
#include <array>
#include <cstdint>

namespace {

constexpr std::array<std::uint32_t, 256> crc_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr auto kCrc = crc_table();

// Filter taps and a quarter sine, worked out at compile time (in flash).
constexpr std::array<std::int16_t, 16> kTaps{-12, 31, -58, 97, -160, 285, -610, 2400,
                                             2400, -610, 285, -160, 97, -58, 31, -12};
constexpr std::array<std::int16_t, 64> quarter_sine() {
  std::array<std::int16_t, 64> t{};
  for (int i = 0; i < 64; ++i) {
    // sin(x) ~ x - x^3/6 + x^5/120 on [0, pi/2] (a little above 1 near the end), scaled below 2^15.
    const double x = 1.5707963267948966 * i / 64;
    t[static_cast<unsigned>(i)] = static_cast<std::int16_t>(32000 * (x - x * x * x / 6 + x * x * x * x * x / 120));
  }
  return t;
}
constexpr auto kSine = quarter_sine();

std::array<std::uint8_t, 256> buffer;
std::array<std::int32_t, 32> values;
std::array<float, 16> state;

__attribute__((noinline)) std::uint32_t crc32(const std::uint8_t* p, unsigned n, std::uint32_t crc) {
  crc = ~crc;
  for (unsigned i = 0; i < n; ++i) crc = kCrc[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}

__attribute__((noinline)) std::int32_t fir(const std::uint8_t* p, unsigned n) {
  std::int32_t acc = 0;
  for (unsigned i = 0; i + kTaps.size() <= n; i += 4) {
    std::int32_t y = 0;
    for (unsigned k = 0; k < kTaps.size(); ++k) y += kTaps[k] * static_cast<std::int32_t>(p[i + k]);
    acc += y >> 6;
  }
  return acc;
}

__attribute__((noinline)) void insertion_sort(std::int32_t* v, unsigned n) {
  for (unsigned i = 1; i < n; ++i) {
    const std::int32_t x = v[i];
    unsigned j = i;
    for (; j > 0 && v[j - 1] > x; --j) v[j] = v[j - 1];
    v[j] = x;
  }
}

__attribute__((noinline)) std::int32_t sine(std::uint32_t phase) {  // phase: 256 steps a turn
  const unsigned quadrant = (phase >> 6) & 3u, i = phase & 63u;
  const std::int32_t s = kSine[(quadrant & 1u) ? 63u - i : i];
  return quadrant >= 2 ? -s : s;
}

__attribute__((noinline)) float smooth(float x) {
  float y = x;
  for (float& s : state) {
    s += 0.125f * (y - s);
    y = s;
  }
  return y;
}

__attribute__((noinline)) std::uint32_t digits(std::uint32_t v) {
  std::uint32_t sum = 0;
  while (v != 0) {
    sum += v % 10;
    v /= 10;
  }
  return sum;
}

volatile std::uint32_t& reg(std::uint32_t address) { return *reinterpret_cast<volatile std::uint32_t*>(address); }

}  // namespace

extern "C" {
extern std::uint32_t _estack, _sbss, _ebss;
volatile std::uint32_t checksum;
volatile std::uint32_t rounds;

[[noreturn]] void Default_Handler() {
  for (;;) {
  }
}

[[noreturn]] void Reset_Handler() {
  for (std::uint32_t* p = &_sbss; p < &_ebss; ++p) *p = 0;
  reg(0xE000ED88u) = reg(0xE000ED88u) | (0xFu << 20);  // CPACR: CP10 and CP11
  asm volatile("dsb\n\tisb" ::: "memory");
  reg(0x40023C00u) = 5;  // FLASH_ACR: LATENCY 5, prefetch and caches off
  constexpr std::uint32_t kRcc = 0x40023800u;
  reg(kRcc + 0x40) = reg(kRcc + 0x40) | (1u << 28);  // APB1ENR: PWR
  reg(kRcc) = reg(kRcc) | (1u << 16);                // CR: HSEON
  while (!(reg(kRcc) & (1u << 17))) {                // HSERDY
  }
  reg(kRcc + 0x04) = (7u << 24) | (1u << 22) | (336u << 6) | 8u;  // PLLCFGR: Q 7, HSE, N 336, M 8, P 2
  reg(kRcc) = reg(kRcc) | (1u << 24);                               // PLLON
  while (!(reg(kRcc) & (1u << 25))) {                               // PLLRDY
  }
  reg(kRcc + 0x08) = (4u << 13) | (5u << 10) | 2u;  // CFGR: APB2 /2, APB1 /4, SW = PLL
  while ((reg(kRcc + 0x08) & 0xCu) != 0x8u) {       // SWS
  }

  std::uint32_t seed = 12345;
  for (std::uint32_t round = 0;; ++round) {
    for (auto& b : buffer) {
      seed = seed * 1664525u + 1013904223u;
      b = static_cast<std::uint8_t>(seed >> 24);
    }
    std::uint32_t sum = crc32(buffer.data(), buffer.size(), round);
    sum += static_cast<std::uint32_t>(fir(buffer.data(), buffer.size()));
    for (unsigned i = 0; i < values.size(); ++i)
      values[i] = sine(buffer[i] + round) * static_cast<std::int32_t>(buffer[i + 32] - 128);
    insertion_sort(values.data(), values.size());
    sum += static_cast<std::uint32_t>(values[0] ^ values[values.size() - 1]);
    sum += static_cast<std::uint32_t>(1000.0f * smooth(static_cast<float>(buffer[7]) / 255.0f));
    sum += digits(sum);
    checksum = checksum ^ sum;
    rounds = round + 1;
  }
}

struct VectorTable {
  std::uint32_t* stack;
  std::array<void (*)(), 97> handlers;
};
__attribute__((section(".isr_vector"), used)) constexpr VectorTable vectors = [] {
  VectorTable t{&_estack, {}};
  t.handlers.fill(Default_Handler);
  t.handlers[0] = Reset_Handler;
  return t;
}();
}
