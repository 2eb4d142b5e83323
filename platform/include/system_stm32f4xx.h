// System start-up interface of the device: the core clock variable and SystemInit.
#pragma once
#include <cstdint>

extern "C" {
extern std::uint32_t SystemCoreClock;  // core clock in hertz
void SystemInit(void);
}
