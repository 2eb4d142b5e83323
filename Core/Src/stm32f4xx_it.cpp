// Exception handlers and the sample tick.
#include "stm32f4xx_it.h"

#include "bitdefs.h"
#include "main.h"  // the loop state, defined in the application unit
#include "stm32f4xx.h"
#include "stm32f4xx_ll_tim.h"

void NMI_Handler(void) {}

void HardFault_Handler(void) {
  while (1) {
  }
}

void MemManage_Handler(void) {
  while (1) {
  }
}

void BusFault_Handler(void) {
  while (1) {
  }
}

void UsageFault_Handler(void) {
  while (1) {
  }
}

void SVC_Handler(void) {}
void DebugMon_Handler(void) {}
void PendSV_Handler(void) {}
void SysTick_Handler(void) {}

// The sample tick: one run per TIM5 update event. It samples the reference on
// PE15, runs the edge-pattern detector against the NCO's top phase bit,
// integrates and clamps the frequency word, advances the phase and drives the
// outputs. PE8 is high for the whole of it.
void TIM5_IRQHandler(void) {
  GPIOE->BSRR = BIT_8;
  LL_TIM_ClearFlag_UPDATE(TIM5);

  PortE = GPIOE->IDR & BIT_15;
  f_VCO = ptrTable & 0x8000;

  InPat = static_cast<uint8_t>(InPat << 2) & 0x0C;
  if (PortE != 0) InPat += 2;
  if (f_VCO != 0) InPat += 1;

  if (PortE == f_VCO) {
    dK = 0;
  } else if (InPat == 2 || InPat == 13) {
    dK = 1;  // the reference moved first
  } else if (InPat == 1 || InPat == 14) {
    dK = -1;  // the NCO moved first
  }  // otherwise the last verdict holds while the levels still differ

  K = K + dK;
  if (K > 32768) K = 32768;
  if (K <= 127) K = 128;

  ptrTable = (ptrTable + K + 256 * dK) & 0xFFFF;

  GPIOE->ODR = (GPIOE->ODR & ~BIT_10) | (static_cast<uint32_t>(f_VCO) >> 5);
  DAC->DHR12R1 = static_cast<uint32_t>(Table[ptrTable >> 4] + 2048);
  // The channel converts 12 bits: hold full scale rather than wrap.
  const int32_t level = K >> 2;
  DAC->DHR12R2 = static_cast<uint32_t>(level > 4095 ? 4095 : level);

  GPIOE->BSRR = BIT_8 << 16;
}
