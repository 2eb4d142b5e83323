#include "board/rcc.h"

#include <fmt/format.h>

namespace board {

namespace {
constexpr std::uint32_t kHsiOn = 1u << 0, kHsiRdy = 1u << 1, kHseOn = 1u << 16, kHseRdy = 1u << 17,
                        kPllOn = 1u << 24, kPllRdy = 1u << 25;
constexpr std::uint32_t kPllSrcHse = 1u << 22;

// AHB prescaler codes 8 to 15 divide by 2, 4, 8, 16, 64, 128, 256, 512.
constexpr unsigned kAhbShift[8] = {1, 2, 3, 4, 6, 7, 8, 9};

unsigned ahb_shift(std::uint32_t cfgr) {
  const unsigned hpre = (cfgr >> 4) & 0xFu;
  return hpre < 8 ? 0 : kAhbShift[hpre - 8];
}
unsigned apb_shift(std::uint32_t code) { return code < 4 ? 0 : code - 3; }  // 4..7: /2 /4 /8 /16

// The PLL's dividers as PLLCFGR holds them.
struct PllFields {
  std::uint32_t m, n, p;
  explicit PllFields(std::uint32_t pllcfgr)
      : m(pllcfgr & 0x3Fu), n((pllcfgr >> 6) & 0x1FFu), p(2 * (((pllcfgr >> 16) & 3u) + 1)) {}
};
constexpr std::uint32_t kPllmMin = 2, kPllnMin = 50, kPllnMax = 432;
}  // namespace

// Reset values of the reference manual. The oscillator, PLL and switch
// status bits follow their enables (update_ready); the PLL's configuration is
// locked while it runs. Reset, enable and low-power enable registers only
// store.
constexpr RegisterTable<Rcc, Rcc::kSpan> Rcc::kRegisters{{
    // HSION, HSITRIM, HSEON, HSEBYP, CSSON, PLLON, PLLI2SON
    {.offset = CR, .reset = 0x00000083u, .writable = 0x050D00F9u,
     .written = [](Rcc& rcc, Written) { rcc.update_ready(); }},
    {.offset = PLLCFGR, .reset = 0x24003010u, .writable = 0x0F437FFFu,
     .written = [](Rcc& rcc, Written w) {
       if (rcc.regs_[CR] & kPllOn) rcc.regs_[PLLCFGR] = w.before;
       rcc.update_ready();
     }},
    // All but SWS and the reserved bits 8-9.
    {.offset = CFGR, .writable = 0xFFFFFCF3u, .written = [](Rcc& rcc, Written) { rcc.update_ready(); }},
    {.offset = CIR, .writable = 0x00003F00u},
    {.offset = AHB1RSTR, .writable = ~0u},
    {.offset = AHB2RSTR, .writable = ~0u},
    {.offset = AHB3RSTR, .writable = ~0u},
    {.offset = APB1RSTR, .writable = ~0u},
    {.offset = APB2RSTR, .writable = ~0u},
    {.offset = AHB1ENR, .reset = 0x00100000u, .writable = ~0u},
    {.offset = AHB2ENR, .writable = ~0u},
    {.offset = AHB3ENR, .writable = ~0u},
    {.offset = APB1ENR, .writable = ~0u},
    {.offset = APB2ENR, .writable = ~0u},
    {.offset = AHB1LPENR, .reset = 0x7E6791FFu, .writable = ~0u},
    {.offset = AHB2LPENR, .reset = 0x000000F1u, .writable = ~0u},
    {.offset = AHB3LPENR, .reset = 0x00000001u, .writable = ~0u},
    {.offset = APB1LPENR, .reset = 0x36FEC9FFu, .writable = ~0u},
    {.offset = APB2LPENR, .reset = 0x00075F33u, .writable = ~0u},
    {.offset = BDCR, .writable = ~0u},
    {.offset = CSR, .reset = 0x0E000000u, .writable = 0x01000001u},
    {.offset = SSCGR, .writable = ~0u},
    {.offset = PLLI2SCFGR, .reset = 0x20003000u, .writable = ~0u},
}};

Rcc::Rcc(Hertz crystal) : crystal_(crystal) {
  kRegisters.reset(regs_);
  update_ready();
}

void Rcc::reset() {
  kRegisters.reset(regs_);
  update_ready();
}

void Rcc::update_ready() {
  std::uint32_t& cr = regs_[CR];
  std::uint32_t& cfgr = regs_[CFGR];
  // The clock the core runs on cannot be switched off: HSION, HSEON and PLLON
  // stay set while the system clock comes from them, directly or through the PLL.
  const std::uint32_t sws = (cfgr >> 2) & 3u;
  const bool pll_from_hse = (regs_[PLLCFGR] & kPllSrcHse) != 0;
  if (sws == 0 || (sws == 2 && !pll_from_hse)) cr |= kHsiOn;
  if (sws == 1 || (sws == 2 && pll_from_hse)) cr |= kHseOn;
  if (sws == 2) cr |= kPllOn;
  cr = (cr & kHsiOn) ? (cr | kHsiRdy) : (cr & ~kHsiRdy);
  cr = ((cr & kHseOn) && !crystal_fails_) ? (cr | kHseRdy) : (cr & ~kHseRdy);
  // The PLL locks only with its source running and dividers it can work with.
  const bool pll_source_ready = pll_from_hse ? (cr & kHseRdy) != 0 : (cr & kHsiRdy) != 0;
  cr = ((cr & kPllOn) && pll_source_ready && !pll_misconfigured()) ? (cr | kPllRdy) : (cr & ~kPllRdy);
  // The switch follows SW once the selected source is ready.
  const std::uint32_t sw = cfgr & 3u;
  const bool ready = sw == 0 ? (cr & kHsiRdy) != 0 : sw == 1 ? (cr & kHseRdy) != 0 : sw == 2 && (cr & kPllRdy);
  if (ready) cfgr = (cfgr & ~0xCu) | (sw << 2);
  hclk_ = Hertz{sysclk().value >> ahb_shift(cfgr)};
  const unsigned apb1 = apb_shift((cfgr >> 10) & 7u);
  apb1_timer_ = Hertz{apb1 == 0 ? hclk_.value : 2 * (hclk_.value >> apb1)};
}

std::uint64_t Rcc::pll_output_hz() const {
  const std::uint32_t pllcfgr = regs_[PLLCFGR];
  const std::uint64_t source = (pllcfgr & kPllSrcHse) ? crystal_.value : kHsiHz;
  const PllFields f(pllcfgr);
  // Divided last, so that only the output is rounded (down to the hertz).
  return f.m == 0 ? 0 : source * f.n / (f.m * f.p);
}

// PLLM of 0 or 1 and PLLN outside 50 to 432 are what the reference manual
// calls a wrong configuration. What silicon does with one is not documented;
// the model's PLL does not lock (PLLRDY stays clear), so a switch of the
// system clock to it never takes effect and the core goes on at the clock it
// has: a firmware waiting for PLLRDY waits for ever, as it would on a PLL that
// does not lock, and time never stops or races.
std::optional<std::string> Rcc::pll_misconfigured() const {
  const PllFields f(regs_[PLLCFGR]);
  if (f.m < kPllmMin) return fmt::format("PLLM = {} is a wrong configuration (valid: 2 to 63)", f.m);
  if (f.n < kPllnMin || f.n > kPllnMax) return fmt::format("PLLN = {} is a wrong configuration (valid: 50 to 432)", f.n);
  return std::nullopt;
}

Hertz Rcc::sysclk() const {
  switch ((regs_[CFGR] >> 2) & 3u) {
    case 0: return Hertz{kHsiHz};
    case 1: return crystal_;
    case 2: return Hertz{pll_output_hz()};
    default: return Hertz{0};
  }
}

Hertz Rcc::pclk1() const { return Hertz{hclk().value >> apb_shift((regs_[CFGR] >> 10) & 7u)}; }
Hertz Rcc::pclk2() const { return Hertz{hclk().value >> apb_shift((regs_[CFGR] >> 13) & 7u)}; }

std::uint32_t Rcc::read(std::uint32_t offset) { return kRegisters.read(*this, regs_, offset); }

void Rcc::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
  kRegisters.write(*this, regs_, offset, value, lanes);
}

}  // namespace board
