// System initialisation before main: floating-point unit and vector table.
#include "system_stm32f4xx.h"

#include "stm32f4xx.h"

#define VECT_TAB_OFFSET 0x00U

uint32_t SystemCoreClock = 16000000;  // the internal oscillator until the PLL takes over

void SystemInit(void) {
  SCB->CPACR |= (3UL << 20) | (3UL << 22);  // full access to CP10 and CP11
  SCB->VTOR = FLASH_BASE | VECT_TAB_OFFSET;
}
