// STM32F407xx device registers: peripheral blocks at the reference manual's
// offsets, base addresses, interrupt numbers and the bit names the firmware uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/mmio.h"

#define __NVIC_PRIO_BITS 4u
#define __FPU_PRESENT 1u

// ---------------------------------------------------------------- interrupts
typedef enum {
  NonMaskableInt_IRQn = -14,
  MemoryManagement_IRQn = -12,
  BusFault_IRQn = -11,
  UsageFault_IRQn = -10,
  SVCall_IRQn = -5,
  DebugMonitor_IRQn = -4,
  PendSV_IRQn = -2,
  SysTick_IRQn = -1,
  WWDG_IRQn = 0,
  PVD_IRQn = 1,
  TAMP_STAMP_IRQn = 2,
  RTC_WKUP_IRQn = 3,
  FLASH_IRQn = 4,
  RCC_IRQn = 5,
  EXTI0_IRQn = 6,
  EXTI1_IRQn = 7,
  EXTI2_IRQn = 8,
  EXTI3_IRQn = 9,
  EXTI4_IRQn = 10,
  DMA1_Stream0_IRQn = 11,
  DMA1_Stream1_IRQn = 12,
  DMA1_Stream2_IRQn = 13,
  DMA1_Stream3_IRQn = 14,
  DMA1_Stream4_IRQn = 15,
  DMA1_Stream5_IRQn = 16,
  DMA1_Stream6_IRQn = 17,
  ADC_IRQn = 18,
  CAN1_TX_IRQn = 19,
  CAN1_RX0_IRQn = 20,
  CAN1_RX1_IRQn = 21,
  CAN1_SCE_IRQn = 22,
  EXTI9_5_IRQn = 23,
  TIM1_BRK_TIM9_IRQn = 24,
  TIM1_UP_TIM10_IRQn = 25,
  TIM1_TRG_COM_TIM11_IRQn = 26,
  TIM1_CC_IRQn = 27,
  TIM2_IRQn = 28,
  TIM3_IRQn = 29,
  TIM4_IRQn = 30,
  I2C1_EV_IRQn = 31,
  I2C1_ER_IRQn = 32,
  I2C2_EV_IRQn = 33,
  I2C2_ER_IRQn = 34,
  SPI1_IRQn = 35,
  SPI2_IRQn = 36,
  USART1_IRQn = 37,
  USART2_IRQn = 38,
  USART3_IRQn = 39,
  EXTI15_10_IRQn = 40,
  RTC_Alarm_IRQn = 41,
  OTG_FS_WKUP_IRQn = 42,
  TIM8_BRK_TIM12_IRQn = 43,
  TIM8_UP_TIM13_IRQn = 44,
  TIM8_TRG_COM_TIM14_IRQn = 45,
  TIM8_CC_IRQn = 46,
  DMA1_Stream7_IRQn = 47,
  FSMC_IRQn = 48,
  SDIO_IRQn = 49,
  TIM5_IRQn = 50,
  SPI3_IRQn = 51,
  UART4_IRQn = 52,
  UART5_IRQn = 53,
  TIM6_DAC_IRQn = 54,
  TIM7_IRQn = 55,
  DMA2_Stream0_IRQn = 56,
  DMA2_Stream1_IRQn = 57,
  DMA2_Stream2_IRQn = 58,
  DMA2_Stream3_IRQn = 59,
  DMA2_Stream4_IRQn = 60,
  ETH_IRQn = 61,
  ETH_WKUP_IRQn = 62,
  CAN2_TX_IRQn = 63,
  CAN2_RX0_IRQn = 64,
  CAN2_RX1_IRQn = 65,
  CAN2_SCE_IRQn = 66,
  OTG_FS_IRQn = 67,
  DMA2_Stream5_IRQn = 68,
  DMA2_Stream6_IRQn = 69,
  DMA2_Stream7_IRQn = 70,
  USART6_IRQn = 71,
  I2C3_EV_IRQn = 72,
  I2C3_ER_IRQn = 73,
  OTG_HS_EP1_OUT_IRQn = 74,
  OTG_HS_EP1_IN_IRQn = 75,
  OTG_HS_WKUP_IRQn = 76,
  OTG_HS_IRQn = 77,
  DCMI_IRQn = 78,
  RNG_IRQn = 80,
  FPU_IRQn = 81,
} IRQn_Type;

#include "core_cm4.h"

// ---------------------------------------------------------------- blocks
typedef struct {
  reg32_t MODER;    // 0x00
  reg32_t OTYPER;   // 0x04
  reg32_t OSPEEDR;  // 0x08
  reg32_t PUPDR;    // 0x0C
  reg32_t IDR;      // 0x10
  reg32_t ODR;      // 0x14
  reg32_t BSRR;     // 0x18
  reg32_t LCKR;     // 0x1C
  reg32_t AFR[2];   // 0x20
} GPIO_TypeDef;

typedef struct {
  reg32_t CR;          // 0x00
  reg32_t PLLCFGR;     // 0x04
  reg32_t CFGR;        // 0x08
  reg32_t CIR;         // 0x0C
  reg32_t AHB1RSTR;    // 0x10
  reg32_t AHB2RSTR;    // 0x14
  reg32_t AHB3RSTR;    // 0x18
  std::uint32_t RESERVED0;
  reg32_t APB1RSTR;    // 0x20
  reg32_t APB2RSTR;    // 0x24
  std::uint32_t RESERVED1[2];
  reg32_t AHB1ENR;     // 0x30
  reg32_t AHB2ENR;     // 0x34
  reg32_t AHB3ENR;     // 0x38
  std::uint32_t RESERVED2;
  reg32_t APB1ENR;     // 0x40
  reg32_t APB2ENR;     // 0x44
  std::uint32_t RESERVED3[2];
  reg32_t AHB1LPENR;   // 0x50
  reg32_t AHB2LPENR;   // 0x54
  reg32_t AHB3LPENR;   // 0x58
  std::uint32_t RESERVED4;
  reg32_t APB1LPENR;   // 0x60
  reg32_t APB2LPENR;   // 0x64
  std::uint32_t RESERVED5[2];
  reg32_t BDCR;        // 0x70
  reg32_t CSR;         // 0x74
  std::uint32_t RESERVED6[2];
  reg32_t SSCGR;       // 0x80
  reg32_t PLLI2SCFGR;  // 0x84
} RCC_TypeDef;

typedef struct {
  reg32_t ACR;      // 0x00
  reg32_t KEYR;     // 0x04
  reg32_t OPTKEYR;  // 0x08
  reg32_t SR;       // 0x0C
  reg32_t CR;       // 0x10
  reg32_t OPTCR;    // 0x14
} FLASH_TypeDef;

typedef struct {
  reg32_t CR;   // 0x00
  reg32_t CSR;  // 0x04
} PWR_TypeDef;

typedef struct {
  reg32_t CR1;    // 0x00
  reg32_t CR2;    // 0x04
  reg32_t SMCR;   // 0x08
  reg32_t DIER;   // 0x0C
  reg32_t SR;     // 0x10
  reg32_t EGR;    // 0x14
  reg32_t CCMR1;  // 0x18
  reg32_t CCMR2;  // 0x1C
  reg32_t CCER;   // 0x20
  reg32_t CNT;    // 0x24
  reg32_t PSC;    // 0x28
  reg32_t ARR;    // 0x2C
  reg32_t RCR;    // 0x30
  reg32_t CCR1;   // 0x34
  reg32_t CCR2;   // 0x38
  reg32_t CCR3;   // 0x3C
  reg32_t CCR4;   // 0x40
  reg32_t BDTR;   // 0x44
  reg32_t DCR;    // 0x48
  reg32_t DMAR;   // 0x4C
  reg32_t OR;     // 0x50
} TIM_TypeDef;

typedef struct {
  reg32_t CR;       // 0x00
  reg32_t SWTRIGR;  // 0x04
  reg32_t DHR12R1;  // 0x08
  reg32_t DHR12L1;  // 0x0C
  reg32_t DHR8R1;   // 0x10
  reg32_t DHR12R2;  // 0x14
  reg32_t DHR12L2;  // 0x18
  reg32_t DHR8R2;   // 0x1C
  reg32_t DHR12RD;  // 0x20
  reg32_t DHR12LD;  // 0x24
  reg32_t DHR8RD;   // 0x28
  reg32_t DOR1;     // 0x2C
  reg32_t DOR2;     // 0x30
  reg32_t SR;       // 0x34
} DAC_TypeDef;

typedef struct {
  reg32_t IMR;    // 0x00
  reg32_t EMR;    // 0x04
  reg32_t RTSR;   // 0x08
  reg32_t FTSR;   // 0x0C
  reg32_t SWIER;  // 0x10
  reg32_t PR;     // 0x14
} EXTI_TypeDef;

typedef struct {
  reg32_t MEMRMP;     // 0x00
  reg32_t PMC;        // 0x04
  reg32_t EXTICR[4];  // 0x08
  std::uint32_t RESERVED[2];
  reg32_t CMPCR;      // 0x20
} SYSCFG_TypeDef;

static_assert(offsetof(GPIO_TypeDef, IDR) == 0x10 && offsetof(GPIO_TypeDef, ODR) == 0x14);
static_assert(offsetof(GPIO_TypeDef, BSRR) == 0x18 && offsetof(GPIO_TypeDef, AFR) == 0x20);
static_assert(offsetof(RCC_TypeDef, AHB1ENR) == 0x30 && offsetof(RCC_TypeDef, APB1ENR) == 0x40);
static_assert(offsetof(RCC_TypeDef, APB2ENR) == 0x44 && offsetof(RCC_TypeDef, PLLI2SCFGR) == 0x84);
static_assert(offsetof(FLASH_TypeDef, OPTCR) == 0x14);
static_assert(offsetof(PWR_TypeDef, CSR) == 0x04);
static_assert(offsetof(TIM_TypeDef, SR) == 0x10 && offsetof(TIM_TypeDef, EGR) == 0x14);
static_assert(offsetof(TIM_TypeDef, CNT) == 0x24 && offsetof(TIM_TypeDef, ARR) == 0x2C);
static_assert(offsetof(TIM_TypeDef, OR) == 0x50);
static_assert(offsetof(DAC_TypeDef, DHR12R1) == 0x08 && offsetof(DAC_TypeDef, DHR12R2) == 0x14);
static_assert(offsetof(DAC_TypeDef, DOR2) == 0x30 && offsetof(DAC_TypeDef, SR) == 0x34);
static_assert(offsetof(EXTI_TypeDef, PR) == 0x14);
static_assert(offsetof(SYSCFG_TypeDef, EXTICR) == 0x08 && offsetof(SYSCFG_TypeDef, CMPCR) == 0x20);

// ---------------------------------------------------------------- memory map
#define FLASH_BASE 0x08000000UL
#define SRAM1_BASE 0x20000000UL
#define PERIPH_BASE 0x40000000UL
#define APB1PERIPH_BASE PERIPH_BASE
#define APB2PERIPH_BASE (PERIPH_BASE + 0x00010000UL)
#define AHB1PERIPH_BASE (PERIPH_BASE + 0x00020000UL)

#define TIM5_BASE (APB1PERIPH_BASE + 0x0C00UL)
#define PWR_BASE (APB1PERIPH_BASE + 0x7000UL)
#define DAC_BASE (APB1PERIPH_BASE + 0x7400UL)
#define SYSCFG_BASE (APB2PERIPH_BASE + 0x3800UL)
#define EXTI_BASE (APB2PERIPH_BASE + 0x3C00UL)
#define GPIOA_BASE (AHB1PERIPH_BASE + 0x0000UL)
#define GPIOB_BASE (AHB1PERIPH_BASE + 0x0400UL)
#define GPIOC_BASE (AHB1PERIPH_BASE + 0x0800UL)
#define GPIOD_BASE (AHB1PERIPH_BASE + 0x0C00UL)
#define GPIOE_BASE (AHB1PERIPH_BASE + 0x1000UL)
#define GPIOH_BASE (AHB1PERIPH_BASE + 0x1C00UL)
#define RCC_BASE (AHB1PERIPH_BASE + 0x3800UL)
#define FLASH_R_BASE (AHB1PERIPH_BASE + 0x3C00UL)

#define TIM5 TONELOCK_BLOCK(TIM_TypeDef, TIM5_BASE)
#define PWR TONELOCK_BLOCK(PWR_TypeDef, PWR_BASE)
#define DAC TONELOCK_BLOCK(DAC_TypeDef, DAC_BASE)
#define DAC1 DAC
#define SYSCFG TONELOCK_BLOCK(SYSCFG_TypeDef, SYSCFG_BASE)
#define EXTI TONELOCK_BLOCK(EXTI_TypeDef, EXTI_BASE)
#define GPIOA TONELOCK_BLOCK(GPIO_TypeDef, GPIOA_BASE)
#define GPIOB TONELOCK_BLOCK(GPIO_TypeDef, GPIOB_BASE)
#define GPIOC TONELOCK_BLOCK(GPIO_TypeDef, GPIOC_BASE)
#define GPIOD TONELOCK_BLOCK(GPIO_TypeDef, GPIOD_BASE)
#define GPIOE TONELOCK_BLOCK(GPIO_TypeDef, GPIOE_BASE)
#define GPIOH TONELOCK_BLOCK(GPIO_TypeDef, GPIOH_BASE)
#define RCC TONELOCK_BLOCK(RCC_TypeDef, RCC_BASE)
#define FLASH TONELOCK_BLOCK(FLASH_TypeDef, FLASH_R_BASE)

// ---------------------------------------------------------------- RCC bits
#define RCC_CR_HSION (1UL << 0)
#define RCC_CR_HSIRDY (1UL << 1)
#define RCC_CR_HSEON (1UL << 16)
#define RCC_CR_HSERDY (1UL << 17)
#define RCC_CR_HSEBYP (1UL << 18)
#define RCC_CR_CSSON (1UL << 19)
#define RCC_CR_PLLON (1UL << 24)
#define RCC_CR_PLLRDY (1UL << 25)

#define RCC_PLLCFGR_PLLM_Pos 0U
#define RCC_PLLCFGR_PLLM (0x3FUL << RCC_PLLCFGR_PLLM_Pos)
#define RCC_PLLCFGR_PLLN_Pos 6U
#define RCC_PLLCFGR_PLLN (0x1FFUL << RCC_PLLCFGR_PLLN_Pos)
#define RCC_PLLCFGR_PLLP_Pos 16U
#define RCC_PLLCFGR_PLLP (0x3UL << RCC_PLLCFGR_PLLP_Pos)
#define RCC_PLLCFGR_PLLSRC_Pos 22U
#define RCC_PLLCFGR_PLLSRC (1UL << RCC_PLLCFGR_PLLSRC_Pos)
#define RCC_PLLCFGR_PLLSRC_HSE RCC_PLLCFGR_PLLSRC
#define RCC_PLLCFGR_PLLQ_Pos 24U
#define RCC_PLLCFGR_PLLQ (0xFUL << RCC_PLLCFGR_PLLQ_Pos)

#define RCC_CFGR_SW_Pos 0U
#define RCC_CFGR_SW (0x3UL << RCC_CFGR_SW_Pos)
#define RCC_CFGR_SWS_Pos 2U
#define RCC_CFGR_SWS (0x3UL << RCC_CFGR_SWS_Pos)
#define RCC_CFGR_HPRE_Pos 4U
#define RCC_CFGR_HPRE (0xFUL << RCC_CFGR_HPRE_Pos)
#define RCC_CFGR_PPRE1_Pos 10U
#define RCC_CFGR_PPRE1 (0x7UL << RCC_CFGR_PPRE1_Pos)
#define RCC_CFGR_PPRE2_Pos 13U
#define RCC_CFGR_PPRE2 (0x7UL << RCC_CFGR_PPRE2_Pos)

#define RCC_AHB1ENR_GPIOAEN (1UL << 0)
#define RCC_AHB1ENR_GPIOBEN (1UL << 1)
#define RCC_AHB1ENR_GPIOCEN (1UL << 2)
#define RCC_AHB1ENR_GPIODEN (1UL << 3)
#define RCC_AHB1ENR_GPIOEEN (1UL << 4)
#define RCC_AHB1ENR_GPIOHEN (1UL << 7)
#define RCC_APB1ENR_TIM5EN (1UL << 3)
#define RCC_APB1ENR_PWREN (1UL << 28)
#define RCC_APB1ENR_DACEN (1UL << 29)
#define RCC_APB2ENR_SYSCFGEN (1UL << 14)

// ---------------------------------------------------------------- FLASH, PWR
#define FLASH_ACR_LATENCY_Pos 0U
#define FLASH_ACR_LATENCY (0x7UL << FLASH_ACR_LATENCY_Pos)
#define FLASH_ACR_PRFTEN (1UL << 8)
#define FLASH_ACR_ICEN (1UL << 9)
#define FLASH_ACR_DCEN (1UL << 10)

#define PWR_CR_VOS (1UL << 14)

// ---------------------------------------------------------------- TIM bits
#define TIM_CR1_CEN (1UL << 0)
#define TIM_CR1_UDIS (1UL << 1)
#define TIM_CR1_URS (1UL << 2)
#define TIM_CR1_OPM (1UL << 3)
#define TIM_CR1_DIR (1UL << 4)
#define TIM_CR1_CMS (0x3UL << 5)
#define TIM_CR1_ARPE (1UL << 7)
#define TIM_CR1_CKD (0x3UL << 8)
#define TIM_CR2_MMS_Pos 4U
#define TIM_CR2_MMS (0x7UL << TIM_CR2_MMS_Pos)
#define TIM_SMCR_SMS (0x7UL << 0)
#define TIM_SMCR_TS (0x7UL << 4)
#define TIM_SMCR_MSM (1UL << 7)
#define TIM_SMCR_ECE (1UL << 14)
#define TIM_DIER_UIE (1UL << 0)
#define TIM_SR_UIF (1UL << 0)
#define TIM_EGR_UG (1UL << 0)

// ---------------------------------------------------------------- DAC bits
#define DAC_CR_EN1 (1UL << 0)
#define DAC_CR_BOFF1 (1UL << 1)
#define DAC_CR_TEN1 (1UL << 2)
#define DAC_CR_TSEL1_Pos 3U
#define DAC_CR_TSEL1 (0x7UL << DAC_CR_TSEL1_Pos)
#define DAC_CR_WAVE1_Pos 6U
#define DAC_CR_WAVE1 (0x3UL << DAC_CR_WAVE1_Pos)
#define DAC_CR_MAMP1_Pos 8U
#define DAC_CR_MAMP1 (0xFUL << DAC_CR_MAMP1_Pos)
#define DAC_CR_DMAEN1 (1UL << 12)
#define DAC_CR_EN2 (1UL << 16)

// ---------------------------------------------------------------- GPIO fields
#define GPIO_MODER_MODER0_0 (1UL << 0)
#define GPIO_MODER_MODER1_0 (1UL << 2)
#define GPIO_MODER_MODER2_0 (1UL << 4)
#define GPIO_MODER_MODER3_0 (1UL << 6)
#define GPIO_MODER_MODER6_0 (1UL << 12)
#define GPIO_MODER_MODER7_0 (1UL << 14)

// ---------------------------------------------------------------- common types
typedef enum { RESET = 0U, SET = !RESET } FlagStatus;
typedef enum : std::uint8_t { DISABLE = 0U, ENABLE = !DISABLE } FunctionalState;
typedef enum { SUCCESS = 0U, ERROR = !SUCCESS } ErrorStatus;

#define SET_BIT(REG, BIT) ((REG) |= (BIT))
#define CLEAR_BIT(REG, BIT) ((REG) &= ~(BIT))
#define READ_BIT(REG, BIT) ((REG) & (BIT))
#define WRITE_REG(REG, VAL) ((REG) = (VAL))
#define READ_REG(REG) ((REG))
#define MODIFY_REG(REG, CLEARMASK, SETMASK) \
  WRITE_REG((REG), (((READ_REG(REG)) & (~(CLEARMASK))) | (SETMASK)))
