// The application unit as the host sees it: the firmware's main.cpp, with its
// main renamed (the host program owns the process's main) and its table fill
// and private set-up routines reachable by the tools and tests.
#include <cstring>

#define main firmware_main
#include "main.cpp"
#undef main

#include "hostboard/firmware.h"

namespace {
// Start values of the loop state and the clock variable, as the image's
// initialised data gives them.
struct PowerOn {
  int32_t k, ptr_table, dk, port_e, f_vco;
  uint8_t in_pat;
  uint32_t core_clock;
};
const PowerOn power_on{K, ptrTable, dK, PortE, f_VCO, InPat, SystemCoreClock};
}  // namespace

namespace firmware {

void power_on_reset() {
  std::memset(Table, 0, sizeof Table);
  K = power_on.k;
  ptrTable = power_on.ptr_table;
  dK = power_on.dk;
  PortE = power_on.port_e;
  f_VCO = power_on.f_vco;
  InPat = power_on.in_pat;
  SystemCoreClock = power_on.core_clock;
}

void fill_table() { TABLE_FILL(); }
void gpio_init() { MX_GPIO_Init(); }
void tim5_init() { MX_TIM5_Init(); }
void dac_init() { MX_DAC_Init(); }

}  // namespace firmware
