#include "stm32f4xx_ll_gpio.h"

// Pins are set up one at a time from the lowest: speed and output type for
// driven pins, then the pull, the alternate function, and the mode last, so a
// pin never drives before its output stage is configured.
ErrorStatus LL_GPIO_Init(GPIO_TypeDef* GPIOx, LL_GPIO_InitTypeDef* GPIO_InitStruct) {
  for (std::uint32_t pos = 0; pos < 16; ++pos) {
    const std::uint32_t pin = 1UL << pos;
    if ((GPIO_InitStruct->Pin & pin) == 0) continue;
    const std::uint32_t mode = GPIO_InitStruct->Mode;
    if (mode == LL_GPIO_MODE_OUTPUT || mode == LL_GPIO_MODE_ALTERNATE) {
      LL_GPIO_SetPinSpeed(GPIOx, pin, GPIO_InitStruct->Speed);
      LL_GPIO_SetPinOutputType(GPIOx, pin, GPIO_InitStruct->OutputType);
    }
    LL_GPIO_SetPinPull(GPIOx, pin, GPIO_InitStruct->Pull);
    if (mode == LL_GPIO_MODE_ALTERNATE) {
      const std::uint32_t shift = (pos & 7U) * 4U;
      MODIFY_REG(GPIOx->AFR[pos >> 3], 0xFUL << shift, (GPIO_InitStruct->Alternate & 0xFUL) << shift);
    }
    LL_GPIO_SetPinMode(GPIOx, pin, mode);
  }
  return SUCCESS;
}
