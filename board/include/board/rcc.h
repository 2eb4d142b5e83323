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

// What made the chip reset, as the reset flags in RCC_CSR record it.
enum class ResetCause : std::uint8_t {
  power_on,              // PORRSTF, BORRSTF and PINRSTF
  pin,                   // PINRSTF: the reset pin (a debugger's reset)
  software,              // SFTRSTF: AIRCR.SYSRESETREQ
  independent_watchdog,  // IWDGRSTF
  window_watchdog,       // WWDGRSTF
};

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
  static constexpr std::uint64_t kLsiHz = 32'000;  // the internal low-speed oscillator, nominal

  explicit Rcc(Hertz crystal = Hertz{kDefaultHseHz});
  // A system reset: back on the internal oscillator. The reset flags keep
  // what they held (only a power-on reset clears them) and add the cause's;
  // an internal reset also drives the reset pin, so PINRSTF comes with it.
  void reset(ResetCause cause = ResetCause::pin);

  std::string_view name() const override { return "RCC"; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
  std::uint32_t peek(std::uint32_t offset) const override { return kRegisters.peek(*this, regs_, offset); }

  // Oscillators and the PLL are ready as soon as they are switched on (the
  // model has no start-up time); a crystal that never starts can be asked for.
  void set_crystal_fails(bool fails) { crystal_fails_ = fails; update_ready(); }
  bool crystal_fails() const { return crystal_fails_; }
  Hertz crystal() const { return crystal_; }

  // Why the PLL, as PLLCFGR configures it, cannot lock (nothing when it can).
  std::optional<std::string> pll_misconfigured() const;

  Hertz sysclk() const;
  // Those the board asks for on every step of time or bus access are kept
  // up to date by the writes that change them.
  Hertz hclk() const { return hclk_; }                   // core, AHB and SysTick
  Hertz pclk1() const { return pclk1_; }
  Hertz pclk2() const { return pclk2_; }
  Hertz apb1_timer_clock() const { return apb1_timer_; }  // TIM2-7: twice PCLK1 unless APB1 is undivided
  Hertz apb2_timer_clock() const { return apb2_timer_; }  // TIM1, TIM8-11: twice PCLK2 unless APB2 is undivided
  Hertz lsi_clock() const { return Hertz{(regs_[CSR] & kLsiRdy) ? kLsiHz : 0}; }
  // The independent watchdog, once started, keeps the LSI on.
  void force_lsi(bool on) {
    lsi_forced_ = on;
    update_ready();
  }

  std::uint32_t cr() const { return regs_[CR]; }
  std::uint32_t cfgr() const { return regs_[CFGR]; }
  std::uint32_t pllcfgr() const { return regs_[PLLCFGR]; }
  std::uint32_t ahb1enr() const { return regs_[AHB1ENR]; }
  std::uint32_t ahb2enr() const { return regs_[AHB2ENR]; }
  std::uint32_t apb1enr() const { return regs_[APB1ENR]; }
  std::uint32_t apb2enr() const { return regs_[APB2ENR]; }
  // A block's clock enable: bit `bit` of the enable register at that offset.
  bool enabled(std::uint32_t enable_register, unsigned bit) const { return (regs_[enable_register] >> bit) & 1u; }

  static constexpr std::uint32_t kSpan = PLLI2SCFGR + 4;
  static const RegisterRow<Rcc> kRows[];
  static const RegisterTable<Rcc, kSpan> kRegisters;

 private:
  void pllcfgr_written(Written w);
  void update_ready();  // also brings the kept frequencies up to date
  std::uint64_t pll_output_hz() const;

  static constexpr std::uint32_t kLsiOn = 1u << 0, kLsiRdy = 1u << 1, kResetFlags = 0xFE000000u;
  void csr_written(Written w);

  Hertz crystal_;
  bool crystal_fails_ = false, lsi_forced_ = false;
  RegisterFile<kSpan> regs_;
  Hertz hclk_{kHsiHz}, pclk1_{kHsiHz}, pclk2_{kHsiHz}, apb1_timer_{kHsiHz}, apb2_timer_{kHsiHz};
};

// Reset values of the reference manual. The oscillator, PLL and switch
// status bits follow their enables (update_ready); the PLL's configuration is
// locked while it runs. Reset, enable and low-power enable registers only
// store.
inline constexpr RegisterRow<Rcc> Rcc::kRows[] = {
    {.name = "CR",
     .offset = CR,
     .reset = 0x00000083u,
     .fields = {{"HSION", 0}, {"HSIRDY", 1, 1, Access::read_only}, {"HSITRIM", 3, 5},
                {"HSICAL", 8, 8, Access::read_only}, {"HSEON", 16}, {"HSERDY", 17, 1, Access::read_only},
                {"HSEBYP", 18}, {"CSSON", 19}, {"PLLON", 24}, {"PLLRDY", 25, 1, Access::read_only},
                {"PLLI2SON", 26}, {"PLLI2SRDY", 27, 1, Access::read_only}},
     .written = [](Rcc& rcc, Written) { rcc.update_ready(); }},
    {.name = "PLLCFGR",
     .offset = PLLCFGR,
     .reset = 0x24003010u,
     // Bit 29 is reserved and reads 1 from reset.
     .fields = {{"PLLM", 0, 6}, {"PLLN", 6, 9}, {"PLLP", 16, 2}, {"PLLSRC", 22}, {"PLLQ", 24, 4},
                {"reserved", 29, 1, Access::read_only}},
     .written = [](Rcc& rcc, Written w) { rcc.pllcfgr_written(w); }},
    {.name = "CFGR",
     .offset = CFGR,
     .fields = {{"SW", 0, 2}, {"SWS", 2, 2, Access::read_only}, {"HPRE", 4, 4}, {"PPRE1", 10, 3}, {"PPRE2", 13, 3},
                {"RTCPRE", 16, 5}, {"MCO1", 21, 2}, {"I2SSRC", 23}, {"MCO1PRE", 24, 3}, {"MCO2PRE", 27, 3},
                {"MCO2", 30, 2}},
     .written = [](Rcc& rcc, Written) { rcc.update_ready(); }},
    // The ready flags are never raised (no interrupt is modelled); the clear bits only clear.
    {.name = "CIR",
     .offset = CIR,
     .fields = {{"LSIRDYF", 0, 1, Access::read_only}, {"LSERDYF", 1, 1, Access::read_only},
                {"HSIRDYF", 2, 1, Access::read_only}, {"HSERDYF", 3, 1, Access::read_only},
                {"PLLRDYF", 4, 1, Access::read_only}, {"PLLI2SRDYF", 5, 1, Access::read_only},
                {"CSSF", 7, 1, Access::read_only}, {"LSIRDYIE", 8}, {"LSERDYIE", 9}, {"HSIRDYIE", 10},
                {"HSERDYIE", 11}, {"PLLRDYIE", 12}, {"PLLI2SRDYIE", 13}, {"LSIRDYC", 16, 1, Access::write_only},
                {"LSERDYC", 17, 1, Access::write_only}, {"HSIRDYC", 18, 1, Access::write_only},
                {"HSERDYC", 19, 1, Access::write_only}, {"PLLRDYC", 20, 1, Access::write_only},
                {"PLLI2SRDYC", 21, 1, Access::write_only}, {"CSSC", 23, 1, Access::write_only}}},
    {.name = "AHB1RSTR",
     .offset = AHB1RSTR,
     .fields = {{"GPIOARST", 0}, {"GPIOBRST", 1}, {"GPIOCRST", 2}, {"GPIODRST", 3}, {"GPIOERST", 4},
                {"GPIOFRST", 5}, {"GPIOGRST", 6}, {"GPIOHRST", 7}, {"GPIOIRST", 8}, {"CRCRST", 12}, {"DMA1RST", 21},
                {"DMA2RST", 22}, {"ETHMACRST", 25}, {"OTGHSRST", 29}}},
    {.name = "AHB2RSTR",
     .offset = AHB2RSTR,
     .fields = {{"DCMIRST", 0}, {"CRYPRST", 4}, {"HASHRST", 5}, {"RNGRST", 6}, {"OTGFSRST", 7}}},
    {.name = "AHB3RSTR", .offset = AHB3RSTR, .fields = {{"FSMCRST", 0}}},
    {.name = "APB1RSTR",
     .offset = APB1RSTR,
     .fields = {{"TIM2RST", 0}, {"TIM3RST", 1}, {"TIM4RST", 2}, {"TIM5RST", 3}, {"TIM6RST", 4}, {"TIM7RST", 5},
                {"TIM12RST", 6}, {"TIM13RST", 7}, {"TIM14RST", 8}, {"WWDGRST", 11}, {"SPI2RST", 14},
                {"SPI3RST", 15}, {"USART2RST", 17}, {"USART3RST", 18}, {"UART4RST", 19}, {"UART5RST", 20},
                {"I2C1RST", 21}, {"I2C2RST", 22}, {"I2C3RST", 23}, {"CAN1RST", 25}, {"CAN2RST", 26},
                {"PWRRST", 28}, {"DACRST", 29}}},
    {.name = "APB2RSTR",
     .offset = APB2RSTR,
     .fields = {{"TIM1RST", 0}, {"TIM8RST", 1}, {"USART1RST", 4}, {"USART6RST", 5}, {"ADCRST", 8},
                {"SDIORST", 11}, {"SPI1RST", 12}, {"SYSCFGRST", 14}, {"TIM9RST", 16}, {"TIM10RST", 17},
                {"TIM11RST", 18}}},
    {.name = "AHB1ENR",
     .offset = AHB1ENR,
     .reset = 0x00100000u,
     .fields = {{"GPIOAEN", 0}, {"GPIOBEN", 1}, {"GPIOCEN", 2}, {"GPIODEN", 3}, {"GPIOEEN", 4}, {"GPIOFEN", 5},
                {"GPIOGEN", 6}, {"GPIOHEN", 7}, {"GPIOIEN", 8}, {"CRCEN", 12}, {"BKPSRAMEN", 18},
                {"CCMDATARAMEN", 20}, {"DMA1EN", 21}, {"DMA2EN", 22}, {"ETHMACEN", 25}, {"ETHMACTXEN", 26},
                {"ETHMACRXEN", 27}, {"ETHMACPTPEN", 28}, {"OTGHSEN", 29}, {"OTGHSULPIEN", 30}}},
    {.name = "AHB2ENR",
     .offset = AHB2ENR,
     .fields = {{"DCMIEN", 0}, {"CRYPEN", 4}, {"HASHEN", 5}, {"RNGEN", 6}, {"OTGFSEN", 7}}},
    {.name = "AHB3ENR", .offset = AHB3ENR, .fields = {{"FSMCEN", 0}}},
    {.name = "APB1ENR",
     .offset = APB1ENR,
     .fields = {{"TIM2EN", 0}, {"TIM3EN", 1}, {"TIM4EN", 2}, {"TIM5EN", 3}, {"TIM6EN", 4}, {"TIM7EN", 5},
                {"TIM12EN", 6}, {"TIM13EN", 7}, {"TIM14EN", 8}, {"WWDGEN", 11}, {"SPI2EN", 14}, {"SPI3EN", 15},
                {"USART2EN", 17}, {"USART3EN", 18}, {"UART4EN", 19}, {"UART5EN", 20}, {"I2C1EN", 21},
                {"I2C2EN", 22}, {"I2C3EN", 23}, {"CAN1EN", 25}, {"CAN2EN", 26}, {"PWREN", 28}, {"DACEN", 29}}},
    {.name = "APB2ENR",
     .offset = APB2ENR,
     .fields = {{"TIM1EN", 0}, {"TIM8EN", 1}, {"USART1EN", 4}, {"USART6EN", 5}, {"ADC1EN", 8}, {"ADC2EN", 9},
                {"ADC3EN", 10}, {"SDIOEN", 11}, {"SPI1EN", 12}, {"SYSCFGEN", 14}, {"TIM9EN", 16},
                {"TIM10EN", 17}, {"TIM11EN", 18}}},
    {.name = "AHB1LPENR",
     .offset = AHB1LPENR,
     .reset = 0x7E6791FFu,
     .fields = {{"GPIOALPEN", 0}, {"GPIOBLPEN", 1}, {"GPIOCLPEN", 2}, {"GPIODLPEN", 3}, {"GPIOELPEN", 4},
                {"GPIOFLPEN", 5}, {"GPIOGLPEN", 6}, {"GPIOHLPEN", 7}, {"GPIOILPEN", 8}, {"CRCLPEN", 12},
                {"FLITFLPEN", 15}, {"SRAM1LPEN", 16}, {"SRAM2LPEN", 17}, {"BKPSRAMLPEN", 18}, {"DMA1LPEN", 21},
                {"DMA2LPEN", 22}, {"ETHMACLPEN", 25}, {"ETHMACTXLPEN", 26}, {"ETHMACRXLPEN", 27},
                {"ETHMACPTPLPEN", 28}, {"OTGHSLPEN", 29}, {"OTGHSULPILPEN", 30}}},
    {.name = "AHB2LPENR",
     .offset = AHB2LPENR,
     .reset = 0x000000F1u,
     .fields = {{"DCMILPEN", 0}, {"CRYPLPEN", 4}, {"HASHLPEN", 5}, {"RNGLPEN", 6}, {"OTGFSLPEN", 7}}},
    {.name = "AHB3LPENR", .offset = AHB3LPENR, .reset = 0x00000001u, .fields = {{"FSMCLPEN", 0}}},
    {.name = "APB1LPENR",
     .offset = APB1LPENR,
     .reset = 0x36FEC9FFu,
     .fields = {{"TIM2LPEN", 0}, {"TIM3LPEN", 1}, {"TIM4LPEN", 2}, {"TIM5LPEN", 3}, {"TIM6LPEN", 4},
                {"TIM7LPEN", 5}, {"TIM12LPEN", 6}, {"TIM13LPEN", 7}, {"TIM14LPEN", 8}, {"WWDGLPEN", 11},
                {"SPI2LPEN", 14}, {"SPI3LPEN", 15}, {"USART2LPEN", 17}, {"USART3LPEN", 18}, {"UART4LPEN", 19},
                {"UART5LPEN", 20}, {"I2C1LPEN", 21}, {"I2C2LPEN", 22}, {"I2C3LPEN", 23}, {"CAN1LPEN", 25},
                {"CAN2LPEN", 26}, {"PWRLPEN", 28}, {"DACLPEN", 29}}},
    {.name = "APB2LPENR",
     .offset = APB2LPENR,
     .reset = 0x00075F33u,
     .fields = {{"TIM1LPEN", 0}, {"TIM8LPEN", 1}, {"USART1LPEN", 4}, {"USART6LPEN", 5}, {"ADC1LPEN", 8},
                {"ADC2LPEN", 9}, {"ADC3LPEN", 10}, {"SDIOLPEN", 11}, {"SPI1LPEN", 12}, {"SYSCFGLPEN", 14},
                {"TIM9LPEN", 16}, {"TIM10LPEN", 17}, {"TIM11LPEN", 18}}},
    // The low-speed crystal is not modelled: its ready flag never rises.
    {.name = "BDCR",
     .offset = BDCR,
     .fields = {{"LSEON", 0}, {"LSERDY", 1, 1, Access::read_only}, {"LSEBYP", 2}, {"RTCSEL", 8, 2}, {"RTCEN", 15},
                {"BDRST", 16}}},
    // Reset flags as after power-on; the internal low-speed oscillator is
    // ready as soon as it is on. Writing RMVF clears the reset flags.
    {.name = "CSR",
     .offset = CSR,
     .reset = 0x0E000000u,
     .fields = {{"LSION", 0}, {"LSIRDY", 1, 1, Access::read_only}, {"RMVF", 24, 1, Access::write_only},
                {"BORRSTF", 25, 1, Access::read_only}, {"PINRSTF", 26, 1, Access::read_only},
                {"PORRSTF", 27, 1, Access::read_only}, {"SFTRSTF", 28, 1, Access::read_only},
                {"IWDGRSTF", 29, 1, Access::read_only}, {"WWDGRSTF", 30, 1, Access::read_only},
                {"LPWRRSTF", 31, 1, Access::read_only}},
     .written = [](Rcc& rcc, Written w) { rcc.csr_written(w); }},
    {.name = "SSCGR",
     .offset = SSCGR,
     .fields = {{"MODPER", 0, 13}, {"INCSTEP", 13, 15}, {"SPREADSEL", 30}, {"SSCGEN", 31}}},
    {.name = "PLLI2SCFGR", .offset = PLLI2SCFGR, .reset = 0x20003000u, .fields = {{"PLLI2SN", 6, 9}, {"PLLI2SR", 28, 3}}},
};
inline constexpr RegisterTable<Rcc, Rcc::kSpan> Rcc::kRegisters{Rcc::kRows};

}  // namespace board
