#include "board/system_control_space.h"

namespace board {

namespace {
constexpr std::uint32_t kNvicEnd = 0x4F0, kScbEnd = 0xD90, kFpEnd = 0xF40;
}  // namespace

SystemControlSpace::SystemControlSpace(Nvic& nvic, Scb& scb, SysTick& systick, CoreDebug& debug)
    : nvic_(nvic),
      scb_(scb),
      systick_(systick),
      windows_{{
          {SYSTICK, SYSTICK + 0x10, &systick, SysTick::CTRL},
          {NVIC, kNvicEnd, &nvic, Nvic::ISER},
          {STIR, STIR + 4, &nvic, Nvic::STIR},
          {SCB, kScbEnd, &scb, Scb::CPUID},
          {DEBUG, DEBUG + CoreDebug::kSpan, &debug, CoreDebug::DHCSR},
          {FPCCR, kFpEnd, &scb, Scb::FPCCR},  // the floating-point context registers
      }} {
  kRegisters.reset(regs_);
  scb.connect(nvic, systick);
}

void SystemControlSpace::reset() {
  kRegisters.reset(regs_);
  nvic_.reset();
  scb_.reset();
  systick_.reset();
}

SystemControlSpace::Target SystemControlSpace::route(std::uint32_t offset) const {
  for (const Window& w : windows_)
    if (offset >= w.begin && offset < w.end) return {w.model, offset - w.begin + w.base};
  return {nullptr, offset};
}

std::uint32_t SystemControlSpace::read(std::uint32_t offset) {
  if (kRegisters.has(offset)) return kRegisters.read(*this, regs_, offset);
  const Target t = route(offset);
  if (t.model == nullptr) unmodelled(offset);
  return t.model->read(t.offset);
}

std::uint32_t SystemControlSpace::peek(std::uint32_t offset) const {
  if (kRegisters.has(offset)) return kRegisters.peek(*this, regs_, offset);
  const Target t = route(offset);
  if (t.model == nullptr) unmodelled(offset);
  return t.model->peek(t.offset);
}

void SystemControlSpace::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
  if (kRegisters.has(offset)) return kRegisters.write(*this, regs_, offset, value, lanes);
  const Target t = route(offset);
  if (t.model == nullptr) unmodelled(offset);
  t.model->write(t.offset, value, lanes);
}

}  // namespace board
