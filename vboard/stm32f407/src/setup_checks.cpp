#include "vboard/setup_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "board/rcc.h"
#include "board/register_block.h"
#include "board/stm32f407.h"

namespace vboard {

namespace {

constexpr double kMHz = 1e6;

// The datasheet's main PLL: its input (the source over M), the VCO and the
// P output, in MHz; M and N as the reference manual allows them; the 48 MHz
// domain (Q) matters only while something it clocks runs.
constexpr double kPllInMin = 0.95, kPllInMax = 2.1, kVcoMin = 100, kVcoMax = 432, kPllOutMin = 24, kPllOutMax = 168;
constexpr double kPll48Max = 48;
constexpr unsigned kPllmMin = 2, kPllnMin = 50, kPllnMax = 432, kPllqMin = 2;
// The bus clocks' maxima: HCLK with the regulator at scale 1 (VOS set) or 2.
constexpr double kHclkMaxScale1 = 168, kHclkMaxScale2 = 144, kPclk1Max = 42, kPclk2Max = 84;

// HCLK the flash reads at with each number of wait states, by supply range:
// the top of each step in MHz (the reference manual's table of wait states).
struct LatencyRow {
  double vdd_from;
  std::array<double, 8> up_to;  // 0 to 7 wait states
  bool prefetch_allowed;
};
constexpr std::array<LatencyRow, 4> kLatency{{
    {2.7, {30, 60, 90, 120, 150, 168, 168, 168}, true},
    {2.4, {24, 48, 72, 96, 120, 144, 168, 168}, true},
    {2.1, {22, 44, 66, 88, 110, 132, 154, 168}, true},
    {1.8, {20, 40, 60, 80, 100, 120, 140, 160}, false},
}};

const LatencyRow& latency_row(double vdd) {
  for (const LatencyRow& r : kLatency)
    if (vdd >= r.vdd_from) return r;
  return kLatency.back();
}

std::string mhz(double hz) { return fmt::format("{:g} MHz", hz / kMHz); }

// The fields the checks read, by their names in the models' register tables.
constexpr auto& kRcc = board::Rcc::kRegisters;
constexpr board::FieldRef kPllOn = kRcc.field("CR", "PLLON"), kPllm = kRcc.field("PLLCFGR", "PLLM"),
                          kPlln = kRcc.field("PLLCFGR", "PLLN"), kPllp = kRcc.field("PLLCFGR", "PLLP"),
                          kPllq = kRcc.field("PLLCFGR", "PLLQ"), kPllSrc = kRcc.field("PLLCFGR", "PLLSRC");
// USB OTG FS, RNG (AHB2) and SDIO (APB2) run on the 48 MHz domain.
constexpr std::uint32_t k48MHzAhb2 = kRcc.field("AHB2ENR", "OTGFSEN").mask() | kRcc.field("AHB2ENR", "RNGEN").mask(),
                        k48MHzApb2 = kRcc.field("APB2ENR", "SDIOEN").mask();
constexpr board::FieldRef kVos = board::PowerController::kRegisters.field("CR", "VOS");
constexpr board::FieldRef kAcrLatency = board::FlashInterface::kRegisters.field("ACR", "LATENCY"),
                          kAcrPrften = board::FlashInterface::kRegisters.field("ACR", "PRFTEN");

}  // namespace

SetupChecks::SetupChecks(double vdd)
    : vdd_(vdd),
      dac_low_(static_cast<std::uint16_t>(std::ceil(kDacMargin / vdd * 4096))),
      dac_high_(static_cast<std::uint16_t>(std::floor((vdd - kDacMargin) / vdd * 4096))) {}

std::string SetupChecks::where(board::Seconds at) const {
  std::string s = fmt::format("at {:.6f} s", static_cast<double>(at));
  if (where_) s += ", PC " + where_();
  return s;
}

void SetupChecks::problem(const std::string& kind, bool now, const std::string& message) {
  auto [it, fresh] = kinds_.try_emplace(kind);
  Kind& k = it->second;
  if (fresh) k.order = kinds_.size();
  if (!now) {
    k.active = false;
    if (k.warning.count == 0) kinds_.erase(it);
    return;
  }
  if (k.active) return;
  k.active = true;
  if (k.warning.count++ == 0) k.warning.message = message;
}

void SetupChecks::clock_off(const board::ClockEnable& e, board::Address address, bool write, board::Seconds at) {
  const std::string kind = fmt::format("clock off: {}", e.block);
  auto [it, fresh] = kinds_.try_emplace(kind);
  Kind& k = it->second;
  if (fresh) k.order = kinds_.size();
  // Every access counts: each is lost on the chip.
  if (k.warning.count++ == 0)
    k.warning.message = fmt::format(
        "{} used while its clock is off (RCC_{} bit {}): the chip ignores writes and reads 0; first a {} 0x{:08X} {}",
        e.block, e.register_name, e.bit, write ? "write to" : "read of", address, where(at));
}

void SetupChecks::clock_tree(const board::Stm32f407& chip, board::Seconds at) {
  const board::Rcc& rcc = chip.rcc;
  // The main PLL, while it runs.
  std::vector<std::string> pll;
  if (kPllOn.get(rcc.cr()) != 0) {
    const std::uint32_t cfg = rcc.pllcfgr();
    const unsigned m = kPllm.get(cfg), n = kPlln.get(cfg), p = 2 * (kPllp.get(cfg) + 1), q = kPllq.get(cfg);
    const double source = kPllSrc.get(cfg) != 0 ? static_cast<double>(rcc.crystal().value) : board::Rcc::kHsiHz;
    if (m < kPllmMin) pll.push_back(fmt::format("PLLM {} (at least {})", m, kPllmMin));
    if (n < kPllnMin || n > kPllnMax) pll.push_back(fmt::format("PLLN {} ({} to {})", n, kPllnMin, kPllnMax));
    if (q < kPllqMin) pll.push_back(fmt::format("PLLQ {} (at least {})", q, kPllqMin));
    if (m >= 1) {
      const double in = source / m, vco = in * n, out = vco / p;
      if (in < kPllInMin * kMHz || in > kPllInMax * kMHz)
        pll.push_back(fmt::format("input {} ({:g} to {:g} MHz)", mhz(in), kPllInMin, kPllInMax));
      if (vco < kVcoMin * kMHz || vco > kVcoMax * kMHz)
        pll.push_back(fmt::format("VCO {} ({:g} to {:g} MHz)", mhz(vco), kVcoMin, kVcoMax));
      if (out < kPllOutMin * kMHz || out > kPllOutMax * kMHz)
        pll.push_back(fmt::format("P output {} ({:g} to {:g} MHz)", mhz(out), kPllOutMin, kPllOutMax));
      const bool domain_used = (rcc.ahb2enr() & k48MHzAhb2) || (rcc.apb2enr() & k48MHzApb2);
      if (domain_used && q >= kPllqMin && vco / q > kPll48Max * kMHz)
        pll.push_back(fmt::format("Q output {} for the 48 MHz domain (at most {:g} MHz)", mhz(vco / q), kPll48Max));
    }
  }
  std::string list;
  for (const std::string& s : pll) list += (list.empty() ? "" : ", ") + s;
  problem("pll", !pll.empty(), fmt::format("the main PLL runs outside the datasheet's limits: {} {}", list, where(at)));

  // The bus clocks.
  const bool scale1 = kVos.get(chip.pwr.value(board::PowerController::CR)) != 0;
  const double hclk = static_cast<double>(rcc.hclk().value), pclk1 = static_cast<double>(rcc.pclk1().value),
               pclk2 = static_cast<double>(rcc.pclk2().value);
  const double hclk_max = (scale1 ? kHclkMaxScale1 : kHclkMaxScale2) * kMHz;
  std::vector<std::string> buses;
  if (hclk > hclk_max)
    buses.push_back(fmt::format("HCLK {} (at most {} with the regulator at scale {})", mhz(hclk), mhz(hclk_max),
                                scale1 ? 1 : 2));
  if (pclk1 > kPclk1Max * kMHz) buses.push_back(fmt::format("PCLK1 {} (at most {:g} MHz)", mhz(pclk1), kPclk1Max));
  if (pclk2 > kPclk2Max * kMHz) buses.push_back(fmt::format("PCLK2 {} (at most {:g} MHz)", mhz(pclk2), kPclk2Max));
  list.clear();
  for (const std::string& s : buses) list += (list.empty() ? "" : ", ") + s;
  problem("buses", !buses.empty(), fmt::format("bus clocks above the datasheet's limits: {} {}", list, where(at)));

  // The flash's wait states for HCLK at this supply.
  const std::uint32_t acr = chip.flash.value(board::FlashInterface::ACR);
  const unsigned latency = kAcrLatency.get(acr);
  const LatencyRow& row = latency_row(vdd_);
  unsigned needed = 0;
  while (needed < row.up_to.size() - 1 && hclk > row.up_to[needed] * kMHz) ++needed;
  const bool too_fast = hclk > row.up_to.back() * kMHz;
  problem("latency", latency < needed || too_fast,
          too_fast ? fmt::format("HCLK {} is more than the flash can be read at with {:g} V ({:g} MHz) {}", mhz(hclk),
                                 vdd_, row.up_to.back(), where(at))
                   : fmt::format("too few flash wait states: FLASH->ACR LATENCY {} with HCLK {} at {:g} V, which needs {} {}",
                                 latency, mhz(hclk), vdd_, needed, where(at)));
  problem("prefetch", !row.prefetch_allowed && kAcrPrften.get(acr) != 0,
          fmt::format("the flash prefetch buffer is on at {:g} V: it must stay off below 2.1 V {}", vdd_, where(at)));
}

void SetupChecks::vector_table(std::uint32_t vtor, board::Seconds at) {
  // The architecture aligns the table to a power of two that holds all its
  // vectors: 16 + 82 here, 392 bytes, so 512.
  constexpr std::uint32_t kVectors = 16 + 82, kAlign = 512;
  static_assert(kAlign >= kVectors * 4 && kAlign / 2 < kVectors * 4);
  problem("vtor", (vtor & (kAlign - 1)) != 0,
          fmt::format("VTOR 0x{:08X} is not aligned to {} bytes, as the architecture asks of a table of {} vectors "
                      "(TBLOFF's low bits must be 0): the chip may read vectors from elsewhere {}",
                      vtor, kAlign, kVectors, where(at)));
}

void SetupChecks::system_reset(board::Seconds at) {
  const std::string kind = "reset";
  auto [it, fresh] = kinds_.try_emplace(kind);
  if (fresh) it->second.order = kinds_.size();
  if (it->second.warning.count++ == 0)
    it->second.warning.message =
        fmt::format("SYSRESETREQ written: the chip resets and the firmware starts again from its reset vector {}",
                    where(at));
}

void SetupChecks::watchdog_reset(board::ResetCause cause, board::Seconds at) {
  WatchdogResets& w = watchdogs_[cause == board::ResetCause::window_watchdog ? 1 : 0];
  if (w.count++ == 0) w.first = at;
  w.last = at;
}

std::vector<SetupChecks::Warning> SetupChecks::warnings() const {
  std::vector<std::pair<const std::string*, const Kind*>> kinds;
  for (const auto& [name, k] : kinds_)
    if (k.warning.count > 0) kinds.emplace_back(&name, &k);
  std::sort(kinds.begin(), kinds.end(), [](const auto& a, const auto& b) { return a.second->order < b.second->order; });
  std::vector<Warning> out;
  for (const auto& [name, k] : kinds) {
    out.push_back(k->warning);
    out.back().kind = *name;
  }
  return out;
}

std::string SetupChecks::report() const {
  std::string out;
  constexpr const char* kWatchdogs[] = {"the independent watchdog (IWDG)", "the window watchdog (WWDG)"};
  for (unsigned i = 0; i < 2; ++i) {
    const WatchdogResets& w = watchdogs_[i];
    if (w.count == 0) continue;
    out += fmt::format("watchdog reset:    {} reset the chip at {:.6f} s", kWatchdogs[i], static_cast<double>(w.first));
    if (w.count > 1) out += fmt::format(", {} times in all, the last at {:.6f} s", w.count, static_cast<double>(w.last));
    out += "; the firmware started again from its reset vector\n";
  }
  for (const Warning& w : warnings())
    out += fmt::format("warning:           {} ({} time{})\n", w.message, w.count, w.count == 1 ? "" : "s");
  if (dac_[0].samples + dac_[1].samples > 0) {
    std::string channels;
    for (unsigned ch = 1; ch <= 2; ++ch) {
      const Channel& c = dac_[ch - 1];
      if (c.samples == 0) continue;
      channels += fmt::format("{}channel {} {:.1f} % of {}", channels.empty() ? "" : ", ", ch,
                              100.0 * static_cast<double>(c.outside) / static_cast<double>(c.samples), c.samples);
    }
    out += fmt::format("DAC output range:  {} samples outside {:g} V to VDDA - {:g} V (codes {} to {} at {:g} V)\n",
                       channels, kDacMargin, kDacMargin, dac_low_, dac_high_, vdd_);
  }
  return out;
}

}  // namespace vboard
