// Device family umbrella: this board carries the STM32F407VG.
#pragma once
#include "stm32f407xx.h"
