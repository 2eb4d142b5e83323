// A wire between parts of the board: one driver sets its value, any number
// of receivers hear every change (the old value and the new). A GPIO port
// drives the levels of its 16 pins as one signal, so that pins that change
// together (one BSRR write) reach a receiver as one change; a DAC channel
// drives its output code.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace board {

template <typename T>
class Signal {
 public:
  using Receiver = std::function<void(T before, T after)>;

  explicit Signal(T initial = T{}) : value_(initial) {}
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  T value() const { return value_; }

  // Receivers are called in the order they were connected, after the value has changed.
  void connect(Receiver receiver) { receivers_.push_back(std::move(receiver)); }

  void set(T value) {
    if (value == value_) return;
    const T before = std::exchange(value_, value);
    if (!receivers_.empty()) tell(before, value);
  }

 private:
  // Out of line, so that a model's register write that changes a line keeps
  // no registers for the calls unless someone listens.
  [[gnu::noinline]] void tell(T before, T after) const {
    for (const Receiver& r : receivers_) r(before, after);
  }

  T value_;
  std::vector<Receiver> receivers_;
};

}  // namespace board
