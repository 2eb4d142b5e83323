// Bytes a peripheral sends out of the chip (a serial port's transmitter, a
// trace port's stimulus port), each stamped with the board time it was
// complete at: receivers hear every byte as it goes, in order.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "board/board_time.h"
#include "board/units.h"

namespace board {

struct SentByte {
  Cycles cycle;      // board time in core cycles
  Nanoseconds time;  // the same as real time
  std::uint8_t value = 0;
  bool operator==(const SentByte&) const = default;
};

class ByteStream {
 public:
  using Receiver = std::function<void(const SentByte&)>;

  ByteStream() = default;
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  // Receivers are called in the order they were connected.
  void connect(Receiver receiver) { receivers_.push_back(std::move(receiver)); }
  // The board time the bytes are stamped with (the chip sets it; without
  // one they carry time 0).
  void set_clock(const BoardTime* time) { time_ = time; }

  void put(std::uint8_t value) {
    ++count_;
    if (receivers_.empty()) return;
    const SentByte b{time_ != nullptr ? time_->cycles() : Cycles{}, time_ != nullptr ? time_->nanoseconds() : Nanoseconds{},
                     value};
    for (const Receiver& r : receivers_) r(b);
  }
  std::uint64_t count() const { return count_; }  // bytes sent since power-on

 private:
  const BoardTime* time_ = nullptr;
  std::vector<Receiver> receivers_;
  std::uint64_t count_ = 0;
};

}  // namespace board
