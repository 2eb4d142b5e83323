// A general-purpose timer (TIM2 to TIM5 layout): registers and status flags.
#pragma once

#include <cstdint>
#include <string>

#include "board/peripheral.h"

namespace board {

class Timer final : public Peripheral {
 public:
  enum Offset : std::uint32_t {
    CR1 = 0x00, CR2 = 0x04, SMCR = 0x08, DIER = 0x0C, SR = 0x10, EGR = 0x14,
    CCMR1 = 0x18, CCMR2 = 0x1C, CCER = 0x20, CNT = 0x24, PSC = 0x28, ARR = 0x2C,
    RCR = 0x30, CCR1 = 0x34, CCR2 = 0x38, CCR3 = 0x3C, CCR4 = 0x40, BDTR = 0x44,
    DCR = 0x48, DMAR = 0x4C, OR = 0x50,
  };
  static constexpr std::uint32_t kUif = 1u << 0;

  explicit Timer(std::string name) : name_(std::move(name)) {}

  std::string_view name() const override { return name_; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;

  std::uint32_t sr() const { return sr_; }
  void set_status(std::uint32_t flags) { sr_ |= flags; }

 private:
  std::string name_;
  std::uint32_t cr1_ = 0, cr2_ = 0, smcr_ = 0, dier_ = 0, sr_ = 0, cnt_ = 0, psc_ = 0, arr_ = 0xFFFFFFFFu;
  std::uint32_t ccmr_[2] = {0, 0}, ccer_ = 0, ccr_[4] = {0, 0, 0, 0}, dcr_ = 0, or_ = 0;
};

}  // namespace board
