#include "board/rcc.h"

#include <fmt/format.h>

namespace board {

namespace {
constexpr auto& kTable = Rcc::kRegisters;
constexpr std::uint32_t kHsiOn = kTable.field("CR", "HSION").mask(), kHsiRdy = kTable.field("CR", "HSIRDY").mask(),
                        kHseOn = kTable.field("CR", "HSEON").mask(), kHseRdy = kTable.field("CR", "HSERDY").mask(),
                        kPllOn = kTable.field("CR", "PLLON").mask(), kPllRdy = kTable.field("CR", "PLLRDY").mask();
constexpr std::uint32_t kPllSrcHse = kTable.field("PLLCFGR", "PLLSRC").mask();
constexpr FieldRef kSw = kTable.field("CFGR", "SW"), kSws = kTable.field("CFGR", "SWS"),
                   kHpre = kTable.field("CFGR", "HPRE"), kPpre1 = kTable.field("CFGR", "PPRE1"),
                   kPpre2 = kTable.field("CFGR", "PPRE2"), kPllm = kTable.field("PLLCFGR", "PLLM"),
                   kPlln = kTable.field("PLLCFGR", "PLLN"), kPllp = kTable.field("PLLCFGR", "PLLP");

// AHB prescaler codes 8 to 15 divide by 2, 4, 8, 16, 64, 128, 256, 512.
constexpr unsigned kAhbShift[8] = {1, 2, 3, 4, 6, 7, 8, 9};

unsigned ahb_shift(std::uint32_t cfgr) {
  const unsigned hpre = kHpre.get(cfgr);
  return hpre < 8 ? 0 : kAhbShift[hpre - 8];
}
unsigned apb_shift(std::uint32_t code) { return code < 4 ? 0 : code - 3; }  // 4..7: /2 /4 /8 /16

// The PLL's dividers as PLLCFGR holds them.
struct PllFields {
  std::uint32_t m, n, p;
  explicit PllFields(std::uint32_t pllcfgr)
      : m(kPllm.get(pllcfgr)), n(kPlln.get(pllcfgr)), p(2 * (kPllp.get(pllcfgr) + 1)) {}
};
constexpr std::uint32_t kPllmMin = 2, kPllnMin = 50, kPllnMax = 432;
}  // namespace

Rcc::Rcc(Hertz crystal) : crystal_(crystal) {
  kRegisters.reset(regs_);
  update_ready();
}

void Rcc::reset(ResetCause cause) {
  const std::uint32_t flags = regs_[CSR] & kResetFlags;
  kRegisters.reset(regs_);
  lsi_forced_ = false;
  if (cause != ResetCause::power_on) {
    constexpr std::uint32_t kPin = kTable.field("CSR", "PINRSTF").mask();
    std::uint32_t added = kPin;
    if (cause == ResetCause::software) added |= kTable.field("CSR", "SFTRSTF").mask();
    if (cause == ResetCause::independent_watchdog) added |= kTable.field("CSR", "IWDGRSTF").mask();
    if (cause == ResetCause::window_watchdog) added |= kTable.field("CSR", "WWDGRSTF").mask();
    regs_[CSR] = (regs_[CSR] & ~kResetFlags) | flags | added;
  }
  update_ready();
}

void Rcc::csr_written(Written w) {
  constexpr std::uint32_t kRmvf = kTable.field("CSR", "RMVF").mask();
  if (w.data & kRmvf) regs_[CSR] &= ~kResetFlags;
  update_ready();
}

void Rcc::pllcfgr_written(Written w) {
  if (regs_[CR] & kPllOn) regs_[PLLCFGR] = w.before;
  update_ready();
}

void Rcc::update_ready() {
  std::uint32_t& csr = regs_[CSR];
  if (lsi_forced_) csr |= kLsiOn;
  csr = (csr & kLsiOn) ? (csr | kLsiRdy) : (csr & ~kLsiRdy);
  std::uint32_t& cr = regs_[CR];
  std::uint32_t& cfgr = regs_[CFGR];
  // The clock the core runs on cannot be switched off: HSION, HSEON and PLLON
  // stay set while the system clock comes from them, directly or through the PLL.
  const std::uint32_t sws = kSws.get(cfgr);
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
  const std::uint32_t sw = kSw.get(cfgr);
  const bool ready = sw == 0 ? (cr & kHsiRdy) != 0 : sw == 1 ? (cr & kHseRdy) != 0 : sw == 2 && (cr & kPllRdy);
  if (ready) cfgr = (cfgr & ~kSws.mask()) | (sw << kSws.lsb());
  hclk_ = Hertz{sysclk().value >> ahb_shift(cfgr)};
  const unsigned apb1 = apb_shift(kPpre1.get(cfgr)), apb2 = apb_shift(kPpre2.get(cfgr));
  pclk1_ = Hertz{hclk_.value >> apb1};
  pclk2_ = Hertz{hclk_.value >> apb2};
  apb1_timer_ = Hertz{apb1 == 0 ? hclk_.value : 2 * pclk1_.value};
  apb2_timer_ = Hertz{apb2 == 0 ? hclk_.value : 2 * pclk2_.value};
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
  switch (kSws.get(regs_[CFGR])) {
    case 0: return Hertz{kHsiHz};
    case 1: return crystal_;
    case 2: return Hertz{pll_output_hz()};
    default: return Hertz{0};
  }
}

std::uint32_t Rcc::read(std::uint32_t offset) { return kRegisters.read(*this, regs_, offset); }

void Rcc::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
  kRegisters.write(*this, regs_, offset, value, lanes);
}

}  // namespace board
