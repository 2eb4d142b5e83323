// An interrupt request line from a peripheral to the interrupt controller:
// the model raises and lowers it, the chip connects it to its NVIC input as
// the chip's table of blocks says. Unconnected, it only keeps its level.
#pragma once

#include "board/nvic.h"

namespace board {

class IrqLine {
 public:
  IrqLine() = default;
  IrqLine(const IrqLine&) = delete;
  IrqLine& operator=(const IrqLine&) = delete;

  void set(bool level) {
    if (level == level_) return;
    level_ = level;
    if (nvic_ != nullptr) nvic_->set_request(input_, level);
  }
  bool level() const { return level_; }

  // From now on the level reaches the NVIC's input (its interrupt number).
  void connect(Nvic& nvic, unsigned input) {
    nvic_ = &nvic;
    input_ = input;
    nvic.set_request(input, level_);
  }
  bool connected() const { return nvic_ != nullptr; }
  unsigned input() const { return input_; }

 private:
  Nvic* nvic_ = nullptr;
  unsigned input_ = 0;
  bool level_ = false;
};

}  // namespace board
