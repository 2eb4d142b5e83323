#include "board/rcc.h"

namespace board {

namespace {
constexpr std::uint32_t kHsiOn = 1u << 0, kHsiRdy = 1u << 1, kHseOn = 1u << 16, kHseRdy = 1u << 17,
                        kPllOn = 1u << 24, kPllRdy = 1u << 25;
constexpr std::uint32_t kCrWritable = 0x050D00F9u;  // HSION, HSITRIM, HSEON, HSEBYP, CSSON, PLLON, PLLI2SON
constexpr std::uint32_t kCfgrWritable = 0xFFFFFCF3u;  // all but SWS and the reserved bits 8-9

// AHB prescaler codes 8 to 15 divide by 2, 4, 8, 16, 64, 128, 256, 512.
constexpr unsigned kAhbShift[8] = {1, 2, 3, 4, 6, 7, 8, 9};

unsigned ahb_shift(std::uint32_t cfgr) {
  const unsigned hpre = (cfgr >> 4) & 0xFu;
  return hpre < 8 ? 0 : kAhbShift[hpre - 8];
}
unsigned apb_shift(std::uint32_t code) { return code < 4 ? 0 : code - 3; }  // 4..7: /2 /4 /8 /16
}  // namespace

Rcc::Rcc(Hertz crystal) : crystal_(crystal) { update_ready(); }

void Rcc::update_ready() {
  cr_ = (cr_ & kHsiOn) ? (cr_ | kHsiRdy) : (cr_ & ~kHsiRdy);
  cr_ = ((cr_ & kHseOn) && !crystal_fails_) ? (cr_ | kHseRdy) : (cr_ & ~kHseRdy);
  // The PLL locks only with its source running.
  const bool pll_source_ready = (pllcfgr_ & (1u << 22)) ? (cr_ & kHseRdy) != 0 : (cr_ & kHsiRdy) != 0;
  cr_ = ((cr_ & kPllOn) && pll_source_ready) ? (cr_ | kPllRdy) : (cr_ & ~kPllRdy);
  // The switch follows SW once the selected source is ready.
  const std::uint32_t sw = cfgr_ & 3u;
  const bool ready = sw == 0 ? (cr_ & kHsiRdy) != 0 : sw == 1 ? (cr_ & kHseRdy) != 0 : sw == 2 && (cr_ & kPllRdy);
  if (ready) cfgr_ = (cfgr_ & ~0xCu) | (sw << 2);
  hclk_ = Hertz{sysclk().value >> ahb_shift(cfgr_)};
  const unsigned apb1 = apb_shift((cfgr_ >> 10) & 7u);
  apb1_timer_ = Hertz{apb1 == 0 ? hclk_.value : 2 * (hclk_.value >> apb1)};
}

std::uint64_t Rcc::pll_output_hz() const {
  const std::uint64_t source = (pllcfgr_ & (1u << 22)) ? crystal_.value : kHsiHz;
  const std::uint64_t m = pllcfgr_ & 0x3Fu, n = (pllcfgr_ >> 6) & 0x1FFu, p = 2 * (((pllcfgr_ >> 16) & 3u) + 1);
  return m == 0 ? 0 : source / m * n / p;
}

Hertz Rcc::sysclk() const {
  switch ((cfgr_ >> 2) & 3u) {
    case 0: return Hertz{kHsiHz};
    case 1: return crystal_;
    case 2: return Hertz{pll_output_hz()};
    default: return Hertz{0};
  }
}

Hertz Rcc::pclk1() const { return Hertz{hclk().value >> apb_shift((cfgr_ >> 10) & 7u)}; }
Hertz Rcc::pclk2() const { return Hertz{hclk().value >> apb_shift((cfgr_ >> 13) & 7u)}; }

// The reset, clock-enable and low-power enable registers: one word per bus,
// in the order AHB1, AHB2, AHB3, APB1, APB2, with a gap before APB1.
std::uint32_t* Rcc::bus_register(std::uint32_t offset) {
  for (auto [base, words] : {std::pair{AHB1RSTR, rstr_}, std::pair{AHB1ENR, enr_}, std::pair{AHB1LPENR, lpenr_}}) {
    if (offset < base || offset >= base + 0x18) continue;
    const std::uint32_t n = (offset - base) / 4;
    if (n == 3) return nullptr;  // reserved
    return &words[n < 3 ? n : n - 1];
  }
  return nullptr;
}

std::uint32_t Rcc::read(std::uint32_t offset) {
  if (const std::uint32_t* word = bus_register(offset)) return *word;
  switch (offset) {
    case CR: return cr_;
    case PLLCFGR: return pllcfgr_;
    case CFGR: return cfgr_;
    case CIR: return cir_;
    case BDCR: return bdcr_;
    case CSR: return csr_;
    case SSCGR: return sscgr_;
    case PLLI2SCFGR: return plli2scfgr_;
    default: unmodelled(offset);
  }
}

void Rcc::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
  const Hertz core_before = hclk(), timers_before = apb1_timer_clock();
  if (std::uint32_t* word = bus_register(offset)) {
    *word = merge(*word, value, lanes);
    return;  // enables and resets change no frequency
  }
  switch (offset) {
    case CR: cr_ = merge(cr_, value, lanes & kCrWritable); break;
    case PLLCFGR:
      // The PLL's configuration is locked while it runs.
      if ((cr_ & kPllOn) == 0) pllcfgr_ = merge(pllcfgr_, value, lanes & 0x0F437FFFu);
      break;
    case CFGR: cfgr_ = merge(cfgr_, value, lanes & kCfgrWritable); break;
    case CIR: cir_ = merge(cir_, value, lanes & 0x00003F00u); break;
    case BDCR: bdcr_ = merge(bdcr_, value, lanes); break;
    case CSR: csr_ = merge(csr_, value, lanes & 0x01000001u); break;
    case SSCGR: sscgr_ = merge(sscgr_, value, lanes); break;
    case PLLI2SCFGR: plli2scfgr_ = merge(plli2scfgr_, value, lanes); break;
    default: unmodelled(offset);
  }
  update_ready();
  if (observer_ && (hclk() != core_before || apb1_timer_clock() != timers_before)) observer_();
}

}  // namespace board
