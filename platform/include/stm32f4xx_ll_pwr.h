// Power controller: regulator voltage scaling.
#pragma once
#include "stm32f4xx.h"

#define LL_PWR_REGU_VOLTAGE_SCALE2 0UL
#define LL_PWR_REGU_VOLTAGE_SCALE1 PWR_CR_VOS

inline void LL_PWR_SetRegulVoltageScaling(std::uint32_t VoltageScaling) {
  MODIFY_REG(PWR->CR, PWR_CR_VOS, VoltageScaling);
}
