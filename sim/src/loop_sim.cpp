#include "sim/loop_sim.h"

#include "hostboard/firmware.h"

namespace sim {

namespace {
struct TableFilled {};  // thrown out of the firmware's main at its first register access

constexpr std::uint32_t kGpioeModer = 0x40021000u;
constexpr std::uint32_t kOutputPe8Pe10 = (1u << 16) | (1u << 20);
}  // namespace

LoopSim::LoopSim() : port_e_(board_.chip().gpioe) {
  firmware::power_on_reset();
  // main fills the table before it touches any peripheral.
  board_.on_access([](const hostboard::BusAccess&) { throw TableFilled{}; });
  try {
    firmware_main();
  } catch (const TableFilled&) {
  }
  board_.on_access(nullptr);
  // PE8 and PE10 drive, as the GPIO set-up leaves them.
  board_.chip().bus().write(kGpioeModer, kOutputPe8Pe10, 4);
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
