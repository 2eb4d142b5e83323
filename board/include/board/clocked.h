// What a model that counts a clock of the chip offers the chip, which lets
// its clock's cycles pass and asks when it next does something the outside
// sees: an interrupt request that may rise (an event the CPU loop stops
// for), or a pin, a DAC code or a sent byte that changes (a stamp: the chip
// ends a step of time there, so that the change carries its own cycle).
#pragma once

#include <concepts>
#include <cstdint>

namespace board {

// The clocks a model can count: its APB's timer clock (twice PCLK when the
// bus is divided), the APB clock itself, or the 32 kHz internal oscillator.
enum class CountedClock : std::uint8_t { timer, bus, lsi };

inline constexpr std::uint64_t kNoClocks = ~std::uint64_t{0};  // "never" for the queries below

// The chip's record of which of its clocked blocks run and which may stamp
// a change, kept up to date by the blocks themselves, so that letting time
// pass touches only those (a block in a slot of its own, up to 32).
class ClockedActivity {
 public:
  std::uint32_t running() const { return running_; }
  std::uint32_t stamping() const { return stamping_; }
  void report(unsigned slot, bool running, bool stamping) {
    const std::uint32_t bit = 1u << slot;
    running_ = running ? (running_ | bit) : (running_ & ~bit);
    stamping_ = stamping ? (stamping_ | bit) : (stamping_ & ~bit);
  }

 private:
  std::uint32_t running_ = 0, stamping_ = 0;
};

// A block's link to the record; it reports after every change of whether it
// runs or may stamp (unattached, it reports nowhere).
class ActivityLink {
 public:
  void attach(ClockedActivity& activity, unsigned slot) {
    activity_ = &activity;
    slot_ = slot;
  }
  void report(bool running, bool stamping) const {
    if (activity_ != nullptr) activity_->report(slot_, running, stamping);
  }

 private:
  ClockedActivity* activity_ = nullptr;
  unsigned slot_ = 0;
};

template <typename Model>
concept Clocked = requires(Model& m, const Model& c, std::uint64_t clocks, ClockedActivity& activity) {
  { Model::kCounts } -> std::convertible_to<CountedClock>;
  m.attach(activity, 0u);  // reports at once and after every change
  { c.running() } -> std::same_as<bool>;  // whether letting clocks pass can change anything
  m.advance(clocks);
  // Clocks until the next event or stamp; kNoClocks when none will come.
  { c.clocks_to_next_event() } -> std::same_as<std::uint64_t>;
  { c.clocks_to_next_stamp() } -> std::same_as<std::uint64_t>;
  // How many events have come since reset: it moves exactly at the clocks
  // clocks_to_next_event() announced.
  { c.events() } -> std::same_as<std::uint64_t>;
};

}  // namespace board
