// Peripheral clock enables on the AHB1, APB1 and APB2 buses.
#pragma once
#include "stm32f4xx.h"

#define LL_AHB1_GRP1_PERIPH_GPIOA RCC_AHB1ENR_GPIOAEN
#define LL_AHB1_GRP1_PERIPH_GPIOB RCC_AHB1ENR_GPIOBEN
#define LL_AHB1_GRP1_PERIPH_GPIOC RCC_AHB1ENR_GPIOCEN
#define LL_AHB1_GRP1_PERIPH_GPIOD RCC_AHB1ENR_GPIODEN
#define LL_AHB1_GRP1_PERIPH_GPIOE RCC_AHB1ENR_GPIOEEN
#define LL_AHB1_GRP1_PERIPH_GPIOH RCC_AHB1ENR_GPIOHEN
#define LL_APB1_GRP1_PERIPH_TIM5 RCC_APB1ENR_TIM5EN
#define LL_APB1_GRP1_PERIPH_PWR RCC_APB1ENR_PWREN
#define LL_APB1_GRP1_PERIPH_DAC1 RCC_APB1ENR_DACEN
#define LL_APB2_GRP1_PERIPH_SYSCFG RCC_APB2ENR_SYSCFGEN

// Each enable reads the register back, so the clock is on when the call returns.
inline void LL_AHB1_GRP1_EnableClock(std::uint32_t Periphs) {
  SET_BIT(RCC->AHB1ENR, Periphs);
  [[maybe_unused]] const std::uint32_t settle = READ_BIT(RCC->AHB1ENR, Periphs);
}
inline void LL_APB1_GRP1_EnableClock(std::uint32_t Periphs) {
  SET_BIT(RCC->APB1ENR, Periphs);
  [[maybe_unused]] const std::uint32_t settle = READ_BIT(RCC->APB1ENR, Periphs);
}
inline void LL_APB2_GRP1_EnableClock(std::uint32_t Periphs) {
  SET_BIT(RCC->APB2ENR, Periphs);
  [[maybe_unused]] const std::uint32_t settle = READ_BIT(RCC->APB2ENR, Periphs);
}
