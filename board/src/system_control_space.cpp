#include "board/system_control_space.h"

namespace board {

namespace {
constexpr std::uint32_t kNvicEnd = 0x4F0, kScbEnd = 0xD90, kFpEnd = 0xF40;
}  // namespace

constexpr RegisterTable<SystemControlSpace, SystemControlSpace::ACTLR + 4> SystemControlSpace::kRegisters{{
    {.offset = ICTR, .reset = kIctr, .access = Access::read_only},
    {.offset = ACTLR, .writable = 0x307u},  // DISMCYCINT, DISDEFWBUF, DISFOLD, DISFPCA, DISOOFP
}};

SystemControlSpace::SystemControlSpace(Nvic& nvic, Scb& scb, SysTick& systick)
    : nvic_(nvic), scb_(scb), systick_(systick) {
  kRegisters.reset(regs_);
  scb_.connect(nvic_, systick_);
}

SystemControlSpace::Target SystemControlSpace::route(std::uint32_t offset) const {
  if (offset >= SYSTICK && offset < SYSTICK + 0x10) return {&systick_, offset - SYSTICK};
  if (offset >= NVIC && offset < kNvicEnd) return {&nvic_, offset - NVIC};
  if (offset == STIR) return {&nvic_, Nvic::STIR};
  if (offset >= SCB && offset < kScbEnd) return {&scb_, offset - SCB};
  if (offset >= FPCCR && offset < kFpEnd) return {&scb_, offset - SCB};
  return {nullptr, offset};
}

std::uint32_t SystemControlSpace::read(std::uint32_t offset) {
  if (kRegisters.has(offset)) return kRegisters.read(*this, regs_, offset);
  const Target t = route(offset);
  if (t.model == nullptr) unmodelled(offset);
  return t.model->read(t.offset);
}

void SystemControlSpace::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
  if (kRegisters.has(offset)) return kRegisters.write(*this, regs_, offset, value, lanes);
  const Target t = route(offset);
  if (t.model == nullptr) unmodelled(offset);
  t.model->write(t.offset, value, lanes);
}

}  // namespace board
