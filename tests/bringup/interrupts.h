// Interrupt entry for the firmware running natively on the host board. The
// core takes a pending interrupt between two instructions; here the nearest
// point is right after a register access, which is where every change to an
// interrupt source happens. Called from the board's access hook, take_pending()
// enters each enabled, pending line that has a handler, one at a time (no
// nesting: the firmware has one interrupt), and tail-chains while lines stay
// pending.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include "board/nvic.h"

namespace bringup {

class InterruptDelivery {
 public:
  using Handler = void (*)();

  explicit InterruptDelivery(board::Nvic& nvic) : nvic_(nvic) {}

  void handle(unsigned irq, Handler handler) { handlers_[irq] = handler; }

  void take_pending() {
    if (running_) return;  // the handler's own accesses come back here
    for (unsigned chained = 0;; ++chained) {
      const int next = nvic_.highest_pending();
      if (next < 0) return;
      const auto irq = static_cast<unsigned>(next);
      const auto it = handlers_.find(irq);
      if (it == handlers_.end()) throw std::logic_error("interrupt " + std::to_string(irq) + " has no handler");
      // A handler that never clears its source would be entered for ever.
      if (chained == kMaxChained) throw std::runtime_error("interrupt " + std::to_string(irq) + " never clears");
      enter(irq, it->second);
    }
  }

  std::uint64_t taken(unsigned irq) const {
    const auto it = taken_.find(irq);
    return it == taken_.end() ? 0 : it->second;
  }

 private:
  static constexpr unsigned kMaxChained = 1000;

  void enter(unsigned irq, Handler handler) {
    struct Return {  // also when a hook throws out of the handler to stop the run
      board::Nvic& nvic;
      unsigned irq;
      bool& running;
      ~Return() {
        nvic.set_active(irq, false);
        running = false;
      }
    };
    running_ = true;
    nvic_.set_active(irq, true);
    ++taken_[irq];
    const Return on_return{nvic_, irq, running_};
    handler();
  }

  board::Nvic& nvic_;
  std::map<unsigned, Handler> handlers_;
  std::map<unsigned, std::uint64_t> taken_;
  bool running_ = false;
};

}  // namespace bringup
