// Digital-to-analogue converter.
#pragma once
#include "stm32f4xx.h"

// A channel names the bit offset of its fields in DAC->CR.
#define LL_DAC_CHANNEL_1 0UL
#define LL_DAC_CHANNEL_2 16UL
#define LL_DAC_TRIG_SOFTWARE DAC_CR_TSEL1
#define LL_DAC_WAVE_AUTO_GENERATION_NONE 0UL
#define LL_DAC_WAVE_AUTO_GENERATION_NOISE (1UL << DAC_CR_WAVE1_Pos)
#define LL_DAC_OUTPUT_BUFFER_ENABLE 0UL
#define LL_DAC_OUTPUT_BUFFER_DISABLE DAC_CR_BOFF1

typedef struct {
  std::uint32_t TriggerSource;
  std::uint32_t WaveAutoGeneration;
  std::uint32_t WaveAutoGenerationConfig;
  std::uint32_t OutputBuffer;
} LL_DAC_InitTypeDef;

ErrorStatus LL_DAC_Init(DAC_TypeDef* DACx, std::uint32_t DAC_Channel, LL_DAC_InitTypeDef* DAC_InitStruct);

inline void LL_DAC_Enable(DAC_TypeDef* DACx, std::uint32_t DAC_Channel) {
  SET_BIT(DACx->CR, DAC_CR_EN1 << DAC_Channel);
}
inline std::uint32_t LL_DAC_IsEnabled(DAC_TypeDef* DACx, std::uint32_t DAC_Channel) {
  return READ_BIT(DACx->CR, DAC_CR_EN1 << DAC_Channel) != 0UL ? 1UL : 0UL;
}
