// Cortex-M4 core peripherals: the system control block, SysTick and the NVIC,
// with the core functions the firmware calls. Included by the device header
// after IRQn_Type and __NVIC_PRIO_BITS are known.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/mmio.h"

typedef struct {
  reg32_t CPUID;     // 0x00
  reg32_t ICSR;      // 0x04
  reg32_t VTOR;      // 0x08
  reg32_t AIRCR;     // 0x0C
  reg32_t SCR;       // 0x10
  reg32_t CCR;       // 0x14
  reg8_t SHP[12];    // 0x18: priority bytes of exceptions 4 to 15
  reg32_t SHCSR;     // 0x24
  reg32_t CFSR;      // 0x28
  reg32_t HFSR;      // 0x2C
  reg32_t DFSR;      // 0x30
  reg32_t MMFAR;     // 0x34
  reg32_t BFAR;      // 0x38
  reg32_t AFSR;      // 0x3C
  reg32_t PFR[2];    // 0x40
  reg32_t DFR;       // 0x48
  reg32_t ADR;       // 0x4C
  reg32_t MMFR[4];   // 0x50
  reg32_t ISAR[5];   // 0x60
  std::uint32_t RESERVED0[5];
  reg32_t CPACR;     // 0x88
} SCB_Type;

typedef struct {
  reg32_t CTRL;   // 0x00
  reg32_t LOAD;   // 0x04
  reg32_t VAL;    // 0x08
  reg32_t CALIB;  // 0x0C
} SysTick_Type;

typedef struct {
  reg32_t ISER[8];  // 0x000
  std::uint32_t RESERVED0[24];
  reg32_t ICER[8];  // 0x080
  std::uint32_t RESERVED1[24];
  reg32_t ISPR[8];  // 0x100
  std::uint32_t RESERVED2[24];
  reg32_t ICPR[8];  // 0x180
  std::uint32_t RESERVED3[24];
  reg32_t IABR[8];  // 0x200
  std::uint32_t RESERVED4[56];
  reg8_t IP[240];   // 0x300
  std::uint32_t RESERVED5[644];
  reg32_t STIR;     // 0xE00
} NVIC_Type;

static_assert(offsetof(SCB_Type, AIRCR) == 0x0C && offsetof(SCB_Type, SHP) == 0x18);
static_assert(offsetof(SCB_Type, SHCSR) == 0x24 && offsetof(SCB_Type, CPACR) == 0x88);
static_assert(offsetof(SysTick_Type, CALIB) == 0x0C);
static_assert(offsetof(NVIC_Type, ICER) == 0x080 && offsetof(NVIC_Type, ISPR) == 0x100);
static_assert(offsetof(NVIC_Type, IABR) == 0x200 && offsetof(NVIC_Type, IP) == 0x300);
static_assert(offsetof(NVIC_Type, STIR) == 0xE00);

#define SCS_BASE 0xE000E000UL
#define SysTick_BASE (SCS_BASE + 0x0010UL)
#define NVIC_BASE (SCS_BASE + 0x0100UL)
#define SCB_BASE (SCS_BASE + 0x0D00UL)

#define SCB TONELOCK_BLOCK(SCB_Type, SCB_BASE)
#define SysTick TONELOCK_BLOCK(SysTick_Type, SysTick_BASE)
#define NVIC TONELOCK_BLOCK(NVIC_Type, NVIC_BASE)

#define SCB_AIRCR_VECTKEY_Pos 16U
#define SCB_AIRCR_VECTKEY_Msk (0xFFFFUL << SCB_AIRCR_VECTKEY_Pos)
#define SCB_AIRCR_PRIGROUP_Pos 8U
#define SCB_AIRCR_PRIGROUP_Msk (7UL << SCB_AIRCR_PRIGROUP_Pos)

#define SysTick_CTRL_ENABLE_Msk (1UL << 0)
#define SysTick_CTRL_TICKINT_Msk (1UL << 1)
#define SysTick_CTRL_CLKSOURCE_Msk (1UL << 2)
#define SysTick_CTRL_COUNTFLAG_Msk (1UL << 16)
#define SysTick_LOAD_RELOAD_Msk 0xFFFFFFUL

inline void NVIC_SetPriorityGrouping(std::uint32_t PriorityGroup) {
  const std::uint32_t group = PriorityGroup & 0x07UL;
  std::uint32_t reg = SCB->AIRCR;
  reg &= ~(SCB_AIRCR_VECTKEY_Msk | SCB_AIRCR_PRIGROUP_Msk);
  reg |= (0x5FAUL << SCB_AIRCR_VECTKEY_Pos) | (group << SCB_AIRCR_PRIGROUP_Pos);
  SCB->AIRCR = reg;
}

inline std::uint32_t NVIC_GetPriorityGrouping(void) {
  return (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) >> SCB_AIRCR_PRIGROUP_Pos;
}

// Packs a pre-emption and a sub-priority into the implemented priority bits
// under the given grouping.
inline std::uint32_t NVIC_EncodePriority(std::uint32_t PriorityGroup, std::uint32_t PreemptPriority,
                                         std::uint32_t SubPriority) {
  const std::uint32_t group = PriorityGroup & 0x07UL;
  const std::uint32_t preempt_bits =
      (7UL - group) > __NVIC_PRIO_BITS ? __NVIC_PRIO_BITS : 7UL - group;
  const std::uint32_t sub_bits = (group + __NVIC_PRIO_BITS) < 7UL ? 0UL : group - 7UL + __NVIC_PRIO_BITS;
  return ((PreemptPriority & ((1UL << preempt_bits) - 1UL)) << sub_bits) |
         (SubPriority & ((1UL << sub_bits) - 1UL));
}

inline void NVIC_SetPriority(IRQn_Type IRQn, std::uint32_t priority) {
  const auto value = static_cast<std::uint8_t>((priority << (8U - __NVIC_PRIO_BITS)) & 0xFFUL);
  if (static_cast<std::int32_t>(IRQn) >= 0) {
    NVIC->IP[static_cast<std::uint32_t>(IRQn)] = value;
  } else {
    SCB->SHP[(static_cast<std::uint32_t>(IRQn) & 0xFUL) - 4UL] = value;
  }
}

inline void NVIC_EnableIRQ(IRQn_Type IRQn) {
  if (static_cast<std::int32_t>(IRQn) >= 0) {
    const auto n = static_cast<std::uint32_t>(IRQn);
    NVIC->ISER[n >> 5] = 1UL << (n & 0x1FUL);
  }
}
