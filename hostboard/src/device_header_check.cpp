// The firmware's device header (platform/include) is a plain header the
// target compiler reads; the board's models describe the same chip in their
// tables. Here the host build holds the two to each other at compile time:
// each register of the header's blocks sits at the offset the model's table
// gives it under the same name (and the model's own offset names agree),
// each block at the table's base, each interrupt number and bit mask where
// the tables put it. A difference fails the build with the name it is in.
#include <cstddef>

#include "board/clock_enables.h"
#include "board/register_block.h"
#include "board/stm32f407_blocks.h"

// The models under names of their own: the header defines SysTick, like the
// other blocks, as a macro.
namespace models {
using board::Dac, board::Exti, board::FlashInterface, board::GpioPort, board::Nvic, board::PowerController, board::Rcc,
    board::Scb, board::SystemConfiguration, board::Timer;
using SysTickModel = board::SysTick;
}  // namespace models

#include "stm32f4xx.h"

namespace {

// A register of a block of the header, the model's row and the model's offset name.
#define TONELOCK_REGISTER(Type, Model, member)                                                    \
  static_assert(offsetof(Type, member) == models::Model::kRegisters.offset(#member) &&             \
                    models::Model::member == offsetof(Type, member),                               \
                #Type "::" #member " is not where " #Model " has it")
// The same, for a member that is an array of registers the table numbers or names apart.
#define TONELOCK_REGISTER_AT(Type, member, Model, row_name)                                       \
  static_assert(offsetof(Type, member) == models::Model::kRegisters.offset(row_name),              \
                #Type "::" #member " is not where " #Model " has " row_name)
// A bit mask of the header and a field of a model's register.
#define TONELOCK_FIELD(header_mask, Model, reg, name)                                             \
  static_assert((header_mask) == models::Model::kRegisters.field(reg, name).mask(),                \
                #header_mask " is not " #Model "'s " reg "." name)
#define TONELOCK_FIELD_POS(header_pos, Model, reg, name)                                          \
  static_assert((header_pos) == models::Model::kRegisters.field(reg, name).lsb(),                  \
                #header_pos " is not where " reg "." name " starts")
// A single bit of the header that is the lowest bit of a field.
#define TONELOCK_FIELD_LOW_BIT(header_bit, Model, reg, name)                                      \
  static_assert((header_bit) == (1u << models::Model::kRegisters.field(reg, name).lsb()),         \
                #header_bit " is not the low bit of " reg "." name)
#define TONELOCK_BLOCK_BASE(header_base, name) \
  static_assert((header_base) == board::block(name).base, #header_base " is not where the table of blocks has " name)

TONELOCK_BLOCK_BASE(TIM5_BASE, "TIM5");
TONELOCK_BLOCK_BASE(PWR_BASE, "PWR");
TONELOCK_BLOCK_BASE(DAC_BASE, "DAC");
TONELOCK_BLOCK_BASE(SYSCFG_BASE, "SYSCFG");
TONELOCK_BLOCK_BASE(EXTI_BASE, "EXTI");
TONELOCK_BLOCK_BASE(GPIOA_BASE, "GPIOA");
TONELOCK_BLOCK_BASE(GPIOB_BASE, "GPIOB");
TONELOCK_BLOCK_BASE(GPIOC_BASE, "GPIOC");
TONELOCK_BLOCK_BASE(GPIOD_BASE, "GPIOD");
TONELOCK_BLOCK_BASE(GPIOE_BASE, "GPIOE");
TONELOCK_BLOCK_BASE(GPIOH_BASE, "GPIOH");
TONELOCK_BLOCK_BASE(RCC_BASE, "RCC");
TONELOCK_BLOCK_BASE(FLASH_R_BASE, "FLASH");
TONELOCK_BLOCK_BASE(SCS_BASE, "SCS");
static_assert(SysTick_BASE == board::register_address("SysTick", "CTRL") && NVIC_BASE == board::register_address("NVIC", "ISER0") &&
              SCB_BASE == board::register_address("SCB", "CPUID"));
static_assert(PERIPH_BASE == board::memory_map::kPeripherals.base && FLASH_BASE == board::memory_map::kFlash.base &&
              SRAM1_BASE == board::memory_map::kSram.base);

static_assert(TIM5_IRQn == board::irq_line("TIM5"));
static_assert(__NVIC_PRIO_BITS == 4 && board::Nvic::kPriorityMask == 0xF0u);

TONELOCK_REGISTER(GPIO_TypeDef, GpioPort, MODER);
TONELOCK_REGISTER(GPIO_TypeDef, GpioPort, OTYPER);
TONELOCK_REGISTER(GPIO_TypeDef, GpioPort, OSPEEDR);
TONELOCK_REGISTER(GPIO_TypeDef, GpioPort, PUPDR);
TONELOCK_REGISTER(GPIO_TypeDef, GpioPort, IDR);
TONELOCK_REGISTER(GPIO_TypeDef, GpioPort, ODR);
TONELOCK_REGISTER(GPIO_TypeDef, GpioPort, BSRR);
TONELOCK_REGISTER(GPIO_TypeDef, GpioPort, LCKR);
TONELOCK_REGISTER_AT(GPIO_TypeDef, AFR[0], GpioPort, "AFRL");
TONELOCK_REGISTER_AT(GPIO_TypeDef, AFR[1], GpioPort, "AFRH");

TONELOCK_REGISTER(RCC_TypeDef, Rcc, CR);
TONELOCK_REGISTER(RCC_TypeDef, Rcc, PLLCFGR);
TONELOCK_REGISTER(RCC_TypeDef, Rcc, CFGR);
TONELOCK_REGISTER(RCC_TypeDef, Rcc, CIR);
TONELOCK_REGISTER(RCC_TypeDef, Rcc, AHB1RSTR);
TONELOCK_REGISTER(RCC_TypeDef, Rcc, AHB2RSTR);
TONELOCK_REGISTER(RCC_TypeDef, Rcc, AHB3RSTR);
TONELOCK_REGISTER(RCC_TypeDef, Rcc, APB1RSTR);
TONELOCK_REGISTER(RCC_TypeDef, Rcc, APB2RSTR);
TONELOCK_REGISTER(RCC_TypeDef, Rcc, AHB1ENR);
TONELOCK_REGISTER(RCC_TypeDef, Rcc, AHB2ENR);
TONELOCK_REGISTER(RCC_TypeDef, Rcc, AHB3ENR);
TONELOCK_REGISTER(RCC_TypeDef, Rcc, APB1ENR);
TONELOCK_REGISTER(RCC_TypeDef, Rcc, APB2ENR);
TONELOCK_REGISTER(RCC_TypeDef, Rcc, AHB1LPENR);
TONELOCK_REGISTER(RCC_TypeDef, Rcc, AHB2LPENR);
TONELOCK_REGISTER(RCC_TypeDef, Rcc, AHB3LPENR);
TONELOCK_REGISTER(RCC_TypeDef, Rcc, APB1LPENR);
TONELOCK_REGISTER(RCC_TypeDef, Rcc, APB2LPENR);
TONELOCK_REGISTER(RCC_TypeDef, Rcc, BDCR);
TONELOCK_REGISTER(RCC_TypeDef, Rcc, CSR);
TONELOCK_REGISTER(RCC_TypeDef, Rcc, SSCGR);
TONELOCK_REGISTER(RCC_TypeDef, Rcc, PLLI2SCFGR);

TONELOCK_REGISTER(FLASH_TypeDef, FlashInterface, ACR);
TONELOCK_REGISTER(FLASH_TypeDef, FlashInterface, KEYR);
TONELOCK_REGISTER(FLASH_TypeDef, FlashInterface, OPTKEYR);
TONELOCK_REGISTER(FLASH_TypeDef, FlashInterface, SR);
TONELOCK_REGISTER(FLASH_TypeDef, FlashInterface, CR);
TONELOCK_REGISTER(FLASH_TypeDef, FlashInterface, OPTCR);

TONELOCK_REGISTER(PWR_TypeDef, PowerController, CR);
TONELOCK_REGISTER(PWR_TypeDef, PowerController, CSR);

// RCR, BDTR and DMAR are in the header's block but not the model's (advanced timers, DMA bursts).
TONELOCK_REGISTER(TIM_TypeDef, Timer, CR1);
TONELOCK_REGISTER(TIM_TypeDef, Timer, CR2);
TONELOCK_REGISTER(TIM_TypeDef, Timer, SMCR);
TONELOCK_REGISTER(TIM_TypeDef, Timer, DIER);
TONELOCK_REGISTER(TIM_TypeDef, Timer, SR);
TONELOCK_REGISTER(TIM_TypeDef, Timer, EGR);
TONELOCK_REGISTER(TIM_TypeDef, Timer, CCMR1);
TONELOCK_REGISTER(TIM_TypeDef, Timer, CCMR2);
TONELOCK_REGISTER(TIM_TypeDef, Timer, CCER);
TONELOCK_REGISTER(TIM_TypeDef, Timer, CNT);
TONELOCK_REGISTER(TIM_TypeDef, Timer, PSC);
TONELOCK_REGISTER(TIM_TypeDef, Timer, ARR);
TONELOCK_REGISTER(TIM_TypeDef, Timer, CCR1);
TONELOCK_REGISTER(TIM_TypeDef, Timer, CCR2);
TONELOCK_REGISTER(TIM_TypeDef, Timer, CCR3);
TONELOCK_REGISTER(TIM_TypeDef, Timer, CCR4);
TONELOCK_REGISTER(TIM_TypeDef, Timer, DCR);
TONELOCK_REGISTER(TIM_TypeDef, Timer, OR);
static_assert(offsetof(TIM_TypeDef, RCR) == board::Timer::RCR && offsetof(TIM_TypeDef, BDTR) == board::Timer::BDTR &&
              offsetof(TIM_TypeDef, DMAR) == board::Timer::DMAR);

TONELOCK_REGISTER(DAC_TypeDef, Dac, CR);
TONELOCK_REGISTER(DAC_TypeDef, Dac, SWTRIGR);
TONELOCK_REGISTER(DAC_TypeDef, Dac, DHR12R1);
TONELOCK_REGISTER(DAC_TypeDef, Dac, DHR12L1);
TONELOCK_REGISTER(DAC_TypeDef, Dac, DHR8R1);
TONELOCK_REGISTER(DAC_TypeDef, Dac, DHR12R2);
TONELOCK_REGISTER(DAC_TypeDef, Dac, DHR12L2);
TONELOCK_REGISTER(DAC_TypeDef, Dac, DHR8R2);
TONELOCK_REGISTER(DAC_TypeDef, Dac, DHR12RD);
TONELOCK_REGISTER(DAC_TypeDef, Dac, DHR12LD);
TONELOCK_REGISTER(DAC_TypeDef, Dac, DHR8RD);
TONELOCK_REGISTER(DAC_TypeDef, Dac, DOR1);
TONELOCK_REGISTER(DAC_TypeDef, Dac, DOR2);
TONELOCK_REGISTER(DAC_TypeDef, Dac, SR);

TONELOCK_REGISTER(EXTI_TypeDef, Exti, IMR);
TONELOCK_REGISTER(EXTI_TypeDef, Exti, EMR);
TONELOCK_REGISTER(EXTI_TypeDef, Exti, RTSR);
TONELOCK_REGISTER(EXTI_TypeDef, Exti, FTSR);
TONELOCK_REGISTER(EXTI_TypeDef, Exti, SWIER);
TONELOCK_REGISTER(EXTI_TypeDef, Exti, PR);

TONELOCK_REGISTER(SYSCFG_TypeDef, SystemConfiguration, MEMRMP);
TONELOCK_REGISTER(SYSCFG_TypeDef, SystemConfiguration, PMC);
TONELOCK_REGISTER_AT(SYSCFG_TypeDef, EXTICR[0], SystemConfiguration, "EXTICR1");
TONELOCK_REGISTER_AT(SYSCFG_TypeDef, EXTICR[1], SystemConfiguration, "EXTICR2");
TONELOCK_REGISTER_AT(SYSCFG_TypeDef, EXTICR[2], SystemConfiguration, "EXTICR3");
TONELOCK_REGISTER_AT(SYSCFG_TypeDef, EXTICR[3], SystemConfiguration, "EXTICR4");
TONELOCK_REGISTER(SYSCFG_TypeDef, SystemConfiguration, CMPCR);

TONELOCK_REGISTER(SCB_Type, Scb, CPUID);
TONELOCK_REGISTER(SCB_Type, Scb, ICSR);
TONELOCK_REGISTER(SCB_Type, Scb, VTOR);
TONELOCK_REGISTER(SCB_Type, Scb, AIRCR);
TONELOCK_REGISTER(SCB_Type, Scb, SCR);
TONELOCK_REGISTER(SCB_Type, Scb, CCR);
TONELOCK_REGISTER_AT(SCB_Type, SHP[0], Scb, "SHPR1");
TONELOCK_REGISTER_AT(SCB_Type, SHP[4], Scb, "SHPR2");
TONELOCK_REGISTER_AT(SCB_Type, SHP[8], Scb, "SHPR3");
TONELOCK_REGISTER(SCB_Type, Scb, SHCSR);
TONELOCK_REGISTER(SCB_Type, Scb, CFSR);
TONELOCK_REGISTER(SCB_Type, Scb, HFSR);
TONELOCK_REGISTER(SCB_Type, Scb, DFSR);
TONELOCK_REGISTER(SCB_Type, Scb, MMFAR);
TONELOCK_REGISTER(SCB_Type, Scb, BFAR);
TONELOCK_REGISTER(SCB_Type, Scb, AFSR);
TONELOCK_REGISTER(SCB_Type, Scb, CPACR);

TONELOCK_REGISTER(SysTick_Type, SysTickModel, CTRL);
TONELOCK_REGISTER(SysTick_Type, SysTickModel, LOAD);
TONELOCK_REGISTER(SysTick_Type, SysTickModel, VAL);
TONELOCK_REGISTER(SysTick_Type, SysTickModel, CALIB);

TONELOCK_REGISTER_AT(NVIC_Type, ISER[1], Nvic, "ISER1");
TONELOCK_REGISTER_AT(NVIC_Type, ICER[0], Nvic, "ICER0");
TONELOCK_REGISTER_AT(NVIC_Type, ISPR[0], Nvic, "ISPR0");
TONELOCK_REGISTER_AT(NVIC_Type, ICPR[0], Nvic, "ICPR0");
TONELOCK_REGISTER_AT(NVIC_Type, IABR[7], Nvic, "IABR7");
TONELOCK_REGISTER_AT(NVIC_Type, IP[0], Nvic, "IPR0");
TONELOCK_REGISTER_AT(NVIC_Type, IP[236], Nvic, "IPR59");
TONELOCK_REGISTER(NVIC_Type, Nvic, STIR);

TONELOCK_FIELD(RCC_CR_HSION, Rcc, "CR", "HSION");
TONELOCK_FIELD(RCC_CR_HSIRDY, Rcc, "CR", "HSIRDY");
TONELOCK_FIELD(RCC_CR_HSEON, Rcc, "CR", "HSEON");
TONELOCK_FIELD(RCC_CR_HSERDY, Rcc, "CR", "HSERDY");
TONELOCK_FIELD(RCC_CR_HSEBYP, Rcc, "CR", "HSEBYP");
TONELOCK_FIELD(RCC_CR_CSSON, Rcc, "CR", "CSSON");
TONELOCK_FIELD(RCC_CR_PLLON, Rcc, "CR", "PLLON");
TONELOCK_FIELD(RCC_CR_PLLRDY, Rcc, "CR", "PLLRDY");
TONELOCK_FIELD(RCC_PLLCFGR_PLLM, Rcc, "PLLCFGR", "PLLM");
TONELOCK_FIELD(RCC_PLLCFGR_PLLN, Rcc, "PLLCFGR", "PLLN");
TONELOCK_FIELD(RCC_PLLCFGR_PLLP, Rcc, "PLLCFGR", "PLLP");
TONELOCK_FIELD(RCC_PLLCFGR_PLLSRC, Rcc, "PLLCFGR", "PLLSRC");
TONELOCK_FIELD(RCC_PLLCFGR_PLLQ, Rcc, "PLLCFGR", "PLLQ");
TONELOCK_FIELD_POS(RCC_PLLCFGR_PLLM_Pos, Rcc, "PLLCFGR", "PLLM");
TONELOCK_FIELD_POS(RCC_PLLCFGR_PLLN_Pos, Rcc, "PLLCFGR", "PLLN");
TONELOCK_FIELD_POS(RCC_PLLCFGR_PLLP_Pos, Rcc, "PLLCFGR", "PLLP");
TONELOCK_FIELD_POS(RCC_PLLCFGR_PLLSRC_Pos, Rcc, "PLLCFGR", "PLLSRC");
TONELOCK_FIELD_POS(RCC_PLLCFGR_PLLQ_Pos, Rcc, "PLLCFGR", "PLLQ");
TONELOCK_FIELD(RCC_CFGR_SW, Rcc, "CFGR", "SW");
TONELOCK_FIELD(RCC_CFGR_SWS, Rcc, "CFGR", "SWS");
TONELOCK_FIELD(RCC_CFGR_HPRE, Rcc, "CFGR", "HPRE");
TONELOCK_FIELD(RCC_CFGR_PPRE1, Rcc, "CFGR", "PPRE1");
TONELOCK_FIELD(RCC_CFGR_PPRE2, Rcc, "CFGR", "PPRE2");
TONELOCK_FIELD_POS(RCC_CFGR_SW_Pos, Rcc, "CFGR", "SW");
TONELOCK_FIELD_POS(RCC_CFGR_SWS_Pos, Rcc, "CFGR", "SWS");
TONELOCK_FIELD_POS(RCC_CFGR_HPRE_Pos, Rcc, "CFGR", "HPRE");
TONELOCK_FIELD_POS(RCC_CFGR_PPRE1_Pos, Rcc, "CFGR", "PPRE1");
TONELOCK_FIELD_POS(RCC_CFGR_PPRE2_Pos, Rcc, "CFGR", "PPRE2");
TONELOCK_FIELD(RCC_AHB1ENR_GPIOAEN, Rcc, "AHB1ENR", "GPIOAEN");
TONELOCK_FIELD(RCC_AHB1ENR_GPIOBEN, Rcc, "AHB1ENR", "GPIOBEN");
TONELOCK_FIELD(RCC_AHB1ENR_GPIOCEN, Rcc, "AHB1ENR", "GPIOCEN");
TONELOCK_FIELD(RCC_AHB1ENR_GPIODEN, Rcc, "AHB1ENR", "GPIODEN");
TONELOCK_FIELD(RCC_AHB1ENR_GPIOEEN, Rcc, "AHB1ENR", "GPIOEEN");
TONELOCK_FIELD(RCC_AHB1ENR_GPIOHEN, Rcc, "AHB1ENR", "GPIOHEN");
TONELOCK_FIELD(RCC_APB1ENR_TIM5EN, Rcc, "APB1ENR", "TIM5EN");
TONELOCK_FIELD(RCC_APB1ENR_PWREN, Rcc, "APB1ENR", "PWREN");
TONELOCK_FIELD(RCC_APB1ENR_DACEN, Rcc, "APB1ENR", "DACEN");
TONELOCK_FIELD(RCC_APB2ENR_SYSCFGEN, Rcc, "APB2ENR", "SYSCFGEN");
// The header's enable bits are the ones the table of blocks gates the blocks with.
static_assert(RCC_APB1ENR_TIM5EN == 1u << board::gated_by("TIM5").bit &&
              RCC_APB1ENR_PWREN == 1u << board::gated_by("PWR").bit &&
              RCC_APB1ENR_DACEN == 1u << board::gated_by("DAC").bit &&
              RCC_APB2ENR_SYSCFGEN == 1u << board::gated_by("SYSCFG").bit &&
              RCC_AHB1ENR_GPIOAEN == 1u << board::gated_by("GPIOA").bit &&
              RCC_AHB1ENR_GPIOEEN == 1u << board::gated_by("GPIOE").bit &&
              RCC_AHB1ENR_GPIOHEN == 1u << board::gated_by("GPIOH").bit);

TONELOCK_FIELD(FLASH_ACR_LATENCY, FlashInterface, "ACR", "LATENCY");
TONELOCK_FIELD_POS(FLASH_ACR_LATENCY_Pos, FlashInterface, "ACR", "LATENCY");
TONELOCK_FIELD(FLASH_ACR_PRFTEN, FlashInterface, "ACR", "PRFTEN");
TONELOCK_FIELD(FLASH_ACR_ICEN, FlashInterface, "ACR", "ICEN");
TONELOCK_FIELD(FLASH_ACR_DCEN, FlashInterface, "ACR", "DCEN");
TONELOCK_FIELD(PWR_CR_VOS, PowerController, "CR", "VOS");

TONELOCK_FIELD(TIM_CR1_CEN, Timer, "CR1", "CEN");
TONELOCK_FIELD(TIM_CR1_UDIS, Timer, "CR1", "UDIS");
TONELOCK_FIELD(TIM_CR1_URS, Timer, "CR1", "URS");
TONELOCK_FIELD(TIM_CR1_OPM, Timer, "CR1", "OPM");
TONELOCK_FIELD(TIM_CR1_DIR, Timer, "CR1", "DIR");
TONELOCK_FIELD(TIM_CR1_CMS, Timer, "CR1", "CMS");
TONELOCK_FIELD(TIM_CR1_ARPE, Timer, "CR1", "ARPE");
TONELOCK_FIELD(TIM_CR1_CKD, Timer, "CR1", "CKD");
TONELOCK_FIELD(TIM_CR2_MMS, Timer, "CR2", "MMS");
TONELOCK_FIELD_POS(TIM_CR2_MMS_Pos, Timer, "CR2", "MMS");
TONELOCK_FIELD(TIM_SMCR_SMS, Timer, "SMCR", "SMS");
TONELOCK_FIELD(TIM_SMCR_TS, Timer, "SMCR", "TS");
TONELOCK_FIELD(TIM_SMCR_MSM, Timer, "SMCR", "MSM");
TONELOCK_FIELD(TIM_SMCR_ECE, Timer, "SMCR", "ECE");
TONELOCK_FIELD(TIM_DIER_UIE, Timer, "DIER", "UIE");
TONELOCK_FIELD(TIM_SR_UIF, Timer, "SR", "UIF");
TONELOCK_FIELD(TIM_EGR_UG, Timer, "EGR", "UG");

TONELOCK_FIELD(DAC_CR_EN1, Dac, "CR", "EN1");
TONELOCK_FIELD(DAC_CR_BOFF1, Dac, "CR", "BOFF1");
TONELOCK_FIELD(DAC_CR_TEN1, Dac, "CR", "TEN1");
TONELOCK_FIELD(DAC_CR_TSEL1, Dac, "CR", "TSEL1");
TONELOCK_FIELD_POS(DAC_CR_TSEL1_Pos, Dac, "CR", "TSEL1");
TONELOCK_FIELD(DAC_CR_WAVE1, Dac, "CR", "WAVE1");
TONELOCK_FIELD_POS(DAC_CR_WAVE1_Pos, Dac, "CR", "WAVE1");
TONELOCK_FIELD(DAC_CR_MAMP1, Dac, "CR", "MAMP1");
TONELOCK_FIELD_POS(DAC_CR_MAMP1_Pos, Dac, "CR", "MAMP1");
TONELOCK_FIELD(DAC_CR_DMAEN1, Dac, "CR", "DMAEN1");
TONELOCK_FIELD(DAC_CR_EN2, Dac, "CR", "EN2");

TONELOCK_FIELD_LOW_BIT(GPIO_MODER_MODER0_0, GpioPort, "MODER", "MODER0");
TONELOCK_FIELD_LOW_BIT(GPIO_MODER_MODER1_0, GpioPort, "MODER", "MODER1");
TONELOCK_FIELD_LOW_BIT(GPIO_MODER_MODER2_0, GpioPort, "MODER", "MODER2");
TONELOCK_FIELD_LOW_BIT(GPIO_MODER_MODER3_0, GpioPort, "MODER", "MODER3");
TONELOCK_FIELD_LOW_BIT(GPIO_MODER_MODER6_0, GpioPort, "MODER", "MODER6");
TONELOCK_FIELD_LOW_BIT(GPIO_MODER_MODER7_0, GpioPort, "MODER", "MODER7");

TONELOCK_FIELD(SCB_AIRCR_VECTKEY_Msk, Scb, "AIRCR", "VECTKEY");
TONELOCK_FIELD_POS(SCB_AIRCR_VECTKEY_Pos, Scb, "AIRCR", "VECTKEY");
TONELOCK_FIELD(SCB_AIRCR_PRIGROUP_Msk, Scb, "AIRCR", "PRIGROUP");
TONELOCK_FIELD_POS(SCB_AIRCR_PRIGROUP_Pos, Scb, "AIRCR", "PRIGROUP");
TONELOCK_FIELD(SysTick_CTRL_ENABLE_Msk, SysTickModel, "CTRL", "ENABLE");
TONELOCK_FIELD(SysTick_CTRL_TICKINT_Msk, SysTickModel, "CTRL", "TICKINT");
TONELOCK_FIELD(SysTick_CTRL_CLKSOURCE_Msk, SysTickModel, "CTRL", "CLKSOURCE");
TONELOCK_FIELD(SysTick_CTRL_COUNTFLAG_Msk, SysTickModel, "CTRL", "COUNTFLAG");
TONELOCK_FIELD(SysTick_LOAD_RELOAD_Msk, SysTickModel, "LOAD", "RELOAD");

}  // namespace
