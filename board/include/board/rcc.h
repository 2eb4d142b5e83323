// Reset and clock control: oscillators, the main PLL, the system clock switch,
// bus prescalers and peripheral clock enables, and the frequencies they give.
#pragma once

#include <cstdint>
#include <functional>

#include "board/peripheral.h"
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

  std::string_view name() const override { return "RCC"; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;

  // Oscillators and the PLL are ready as soon as they are switched on (the
  // model has no start-up time); a crystal that never starts can be asked for.
  void set_crystal_fails(bool fails) { crystal_fails_ = fails; update_ready(); }

  Hertz sysclk() const;
  // The two the board asks for on every step of time are kept up to date by
  // the writes that change them.
  Hertz hclk() const { return hclk_; }                   // core, AHB and SysTick
  Hertz pclk1() const;
  Hertz pclk2() const;
  Hertz apb1_timer_clock() const { return apb1_timer_; }  // TIM2-7: twice PCLK1 unless APB1 is undivided

  std::uint32_t cr() const { return cr_; }
  std::uint32_t cfgr() const { return cfgr_; }
  std::uint32_t pllcfgr() const { return pllcfgr_; }
  std::uint32_t ahb1enr() const { return enr_[0]; }
  std::uint32_t apb1enr() const { return enr_[3]; }
  std::uint32_t apb2enr() const { return enr_[4]; }

  // Called when a write changes the clock tree's frequencies.
  void on_clock_change(std::function<void()> observer) { observer_ = std::move(observer); }

 private:
  void update_ready();  // also brings the kept frequencies up to date
  std::uint32_t* bus_register(std::uint32_t offset);
  std::uint64_t pll_output_hz() const;

  Hertz crystal_;
  bool crystal_fails_ = false;
  std::uint32_t cr_ = 0x00000083u, pllcfgr_ = 0x24003010u, cfgr_ = 0, cir_ = 0;
  std::uint32_t rstr_[5] = {};              // AHB1, AHB2, AHB3, APB1, APB2
  std::uint32_t enr_[5] = {0x00100000u, 0, 0, 0, 0};
  std::uint32_t lpenr_[5] = {0x7E6791FFu, 0x000000F1u, 0x00000001u, 0x36FEC9FFu, 0x00075F33u};
  std::uint32_t bdcr_ = 0, csr_ = 0x0E000000u, sscgr_ = 0, plli2scfgr_ = 0x20003000u;
  Hertz hclk_{kHsiHz}, apb1_timer_{kHsiHz};
  std::function<void()> observer_;
};

}  // namespace board
