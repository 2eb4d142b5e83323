// General-purpose I/O ports.
#pragma once
#include "stm32f4xx.h"

#define LL_GPIO_PIN_0 (1UL << 0)
#define LL_GPIO_PIN_1 (1UL << 1)
#define LL_GPIO_PIN_2 (1UL << 2)
#define LL_GPIO_PIN_3 (1UL << 3)
#define LL_GPIO_PIN_4 (1UL << 4)
#define LL_GPIO_PIN_5 (1UL << 5)
#define LL_GPIO_PIN_6 (1UL << 6)
#define LL_GPIO_PIN_7 (1UL << 7)
#define LL_GPIO_PIN_8 (1UL << 8)
#define LL_GPIO_PIN_9 (1UL << 9)
#define LL_GPIO_PIN_10 (1UL << 10)
#define LL_GPIO_PIN_11 (1UL << 11)
#define LL_GPIO_PIN_12 (1UL << 12)
#define LL_GPIO_PIN_13 (1UL << 13)
#define LL_GPIO_PIN_14 (1UL << 14)
#define LL_GPIO_PIN_15 (1UL << 15)
#define LL_GPIO_PIN_ALL 0xFFFFUL

#define LL_GPIO_MODE_INPUT 0UL
#define LL_GPIO_MODE_OUTPUT 1UL
#define LL_GPIO_MODE_ALTERNATE 2UL
#define LL_GPIO_MODE_ANALOG 3UL
#define LL_GPIO_OUTPUT_PUSHPULL 0UL
#define LL_GPIO_OUTPUT_OPENDRAIN 1UL
#define LL_GPIO_SPEED_FREQ_LOW 0UL
#define LL_GPIO_SPEED_FREQ_MEDIUM 1UL
#define LL_GPIO_SPEED_FREQ_HIGH 2UL
#define LL_GPIO_SPEED_FREQ_VERY_HIGH 3UL
#define LL_GPIO_PULL_NO 0UL
#define LL_GPIO_PULL_UP 1UL
#define LL_GPIO_PULL_DOWN 2UL

typedef struct {
  std::uint32_t Pin;
  std::uint32_t Mode;
  std::uint32_t Speed;
  std::uint32_t OutputType;
  std::uint32_t Pull;
  std::uint32_t Alternate;
} LL_GPIO_InitTypeDef;

namespace ll_detail {
// Spreads a pin mask into the 2-bit fields of MODER, OSPEEDR and PUPDR.
constexpr std::uint32_t field2(std::uint32_t pins, std::uint32_t value) {
  std::uint32_t out = 0;
  for (unsigned n = 0; n < 16; ++n)
    if (pins & (1UL << n)) out |= (value & 3UL) << (2 * n);
  return out;
}
}  // namespace ll_detail

inline void LL_GPIO_SetPinMode(GPIO_TypeDef* GPIOx, std::uint32_t Pin, std::uint32_t Mode) {
  MODIFY_REG(GPIOx->MODER, ll_detail::field2(Pin, 3UL), ll_detail::field2(Pin, Mode));
}
inline void LL_GPIO_SetPinPull(GPIO_TypeDef* GPIOx, std::uint32_t Pin, std::uint32_t Pull) {
  MODIFY_REG(GPIOx->PUPDR, ll_detail::field2(Pin, 3UL), ll_detail::field2(Pin, Pull));
}
inline void LL_GPIO_SetPinSpeed(GPIO_TypeDef* GPIOx, std::uint32_t Pin, std::uint32_t Speed) {
  MODIFY_REG(GPIOx->OSPEEDR, ll_detail::field2(Pin, 3UL), ll_detail::field2(Pin, Speed));
}
inline void LL_GPIO_SetPinOutputType(GPIO_TypeDef* GPIOx, std::uint32_t PinMask, std::uint32_t OutputType) {
  MODIFY_REG(GPIOx->OTYPER, PinMask, PinMask * OutputType);
}
inline void LL_GPIO_SetOutputPin(GPIO_TypeDef* GPIOx, std::uint32_t PinMask) { WRITE_REG(GPIOx->BSRR, PinMask); }
inline void LL_GPIO_ResetOutputPin(GPIO_TypeDef* GPIOx, std::uint32_t PinMask) {
  WRITE_REG(GPIOx->BSRR, PinMask << 16);
}

ErrorStatus LL_GPIO_Init(GPIO_TypeDef* GPIOx, LL_GPIO_InitTypeDef* GPIO_InitStruct);
