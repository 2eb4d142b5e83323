// An interrupt request line from a peripheral to the interrupt controller:
// the model raises and lowers it, the chip connects it to its NVIC input as
// the chip's table of blocks says. Lines of two blocks can share one input
// (TIM1's update and TIM10's interrupt): the input then sees them ORed.
// Unconnected, a line only keeps its level.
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
    if (nvic_ != nullptr) nvic_->set_request(input_, next_ == this ? level : shared_level());
  }
  bool level() const { return level_; }

  // From now on the level reaches the NVIC's input (its interrupt number),
  // ORed with the lines already there when shares_with is one of them.
  void connect(Nvic& nvic, unsigned input, IrqLine* shares_with = nullptr) {
    nvic_ = &nvic;
    input_ = input;
    if (shares_with != nullptr) {
      next_ = shares_with->next_;
      shares_with->next_ = this;
    }
    nvic.set_request(input, shared_level());
  }
  bool connected() const { return nvic_ != nullptr; }
  unsigned input() const { return input_; }

 private:
  // The lines on one input form a ring.
  bool shared_level() const {
    const IrqLine* l = this;
    do {
      if (l->level_) return true;
      l = l->next_;
    } while (l != this);
    return false;
  }

  Nvic* nvic_ = nullptr;
  unsigned input_ = 0;
  bool level_ = false;
  IrqLine* next_ = this;
};

}  // namespace board
