#include "stm32f4xx_ll_dac.h"

// A channel that is already enabled is refused and left as it is.
ErrorStatus LL_DAC_Init(DAC_TypeDef* DACx, std::uint32_t DAC_Channel, LL_DAC_InitTypeDef* DAC_InitStruct) {
  if (LL_DAC_IsEnabled(DACx, DAC_Channel) != 0UL) return ERROR;
  std::uint32_t clear = DAC_CR_TSEL1 | DAC_CR_WAVE1 | DAC_CR_BOFF1;
  std::uint32_t set = DAC_InitStruct->TriggerSource | DAC_InitStruct->WaveAutoGeneration |
                      DAC_InitStruct->OutputBuffer;
  if (DAC_InitStruct->WaveAutoGeneration != LL_DAC_WAVE_AUTO_GENERATION_NONE) {
    clear |= DAC_CR_MAMP1;
    set |= DAC_InitStruct->WaveAutoGenerationConfig;
  }
  MODIFY_REG(DACx->CR, clear << DAC_Channel, set << DAC_Channel);
  return SUCCESS;
}
