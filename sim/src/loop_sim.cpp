#include "sim/loop_sim.h"

#include "hostboard/firmware.h"

namespace sim {

LoopSim::LoopSim() : port_e_(board_.chip().gpioe) {
  firmware::power_on_reset();
  firmware::fill_table();
  // The firmware's own pin and converter set-up, so PE8 and PE10 drive and
  // the DAC channels are configured as on the chip when the first tick runs.
  firmware::gpio_init();
  firmware::dac_init();
}

void LoopSim::step(bool ref) {
  port_e_.drive(15, ref);
  TIM5_IRQHandler();
  ++ticks_;
}

trace::TickRecord LoopSim::tick(bool ref) {
  step(ref);
  const auto& dac = board_.chip().dac;
  return trace::TickRecord{ticks_, ref ? 1 : 0, InPat, dK, K, ptrTable, port_e_.level(10) ? 1 : 0,
                           dac.holding(1), dac.holding(2)};
}

}  // namespace sim
