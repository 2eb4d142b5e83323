// Reset and clock control: oscillators, the main PLL, the system clock switch,
// bus prescalers and peripheral clock enables, and the frequencies they give.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "board/peripheral.h"
#include "board/register_table.h"
#include "board/units.h"

namespace board {

class Rcc final : public Peripheral {
 public:
  enum Offset : std::uint32_t {
    CR = 0x00, PLLCFGR = 0x04, CFGR = 0x08, CIR = 0x0C, AHB1RSTR = 0x10, AHB2RSTR = 0x14, AHB3RSTR = 0x18,
    APB1RSTR = 0x20, APB2RSTR = 0x24, AHB1ENR = 0x30, AHB2ENR = 0x34, AHB3ENR = 0x38, APB1ENR = 0x40,
    APB2ENR = 0x44, AHB1LPENR = 0x50, AHB2LPENR = 0x54, AHB3LPENR = 0x58, APB1LPENR = 0x60, APB2LPENR = 0x64,
    BDCR = 0x70, CSR = 0x74, SSCGR = 0x80, PLLI2SCFGR = 0x84,
  };
  static constexpr std::uint64_t kHsiHz = 16'000'000;
  static constexpr std::uint64_t kDefaultHseHz = 8'000'000;  // the board's crystal

  explicit Rcc(Hertz crystal = Hertz{kDefaultHseHz});
  void reset();  // a system reset: back on the internal oscillator

  std::string_view name() const override { return "RCC"; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;

  // Oscillators and the PLL are ready as soon as they are switched on (the
  // model has no start-up time); a crystal that never starts can be asked for.
  void set_crystal_fails(bool fails) { crystal_fails_ = fails; update_ready(); }
  bool crystal_fails() const { return crystal_fails_; }
  Hertz crystal() const { return crystal_; }

  // Why the PLL, as PLLCFGR configures it, cannot lock (nothing when it can).
  std::optional<std::string> pll_misconfigured() const;

  Hertz sysclk() const;
  // The two the board asks for on every step of time are kept up to date by
  // the writes that change them.
  Hertz hclk() const { return hclk_; }                   // core, AHB and SysTick
  Hertz pclk1() const;
  Hertz pclk2() const;
  Hertz apb1_timer_clock() const { return apb1_timer_; }  // TIM2-7: twice PCLK1 unless APB1 is undivided

  std::uint32_t cr() const { return regs_[CR]; }
  std::uint32_t cfgr() const { return regs_[CFGR]; }
  std::uint32_t pllcfgr() const { return regs_[PLLCFGR]; }
  std::uint32_t ahb1enr() const { return regs_[AHB1ENR]; }
  std::uint32_t ahb2enr() const { return regs_[AHB2ENR]; }
  std::uint32_t apb1enr() const { return regs_[APB1ENR]; }
  std::uint32_t apb2enr() const { return regs_[APB2ENR]; }

 private:
  static constexpr std::uint32_t kSpan = PLLI2SCFGR + 4;
  static const RegisterTable<Rcc, kSpan> kRegisters;

  void update_ready();  // also brings the kept frequencies up to date
  std::uint64_t pll_output_hz() const;

  Hertz crystal_;
  bool crystal_fails_ = false;
  RegisterFile<kSpan> regs_;
  Hertz hclk_{kHsiHz}, apb1_timer_{kHsiHz};
};

}  // namespace board
