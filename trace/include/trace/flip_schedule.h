// Which slots of the reference are inverted: each independently with
// probability p, drawn as geometric gaps so that rare flips cost nothing
// between them. A slot is one sample tick (the sim's tick n is slot n - 1;
// on the board, slot k covers [k, k + 1) tick periods of simulated time).
#pragma once

#include <cstdint>
#include <random>

namespace trace {

class FlipSchedule {
 public:
  static constexpr std::uint64_t kNever = ~std::uint64_t{0};

  // Flips draw from a generator of their own, seeded from the same seed as
  // the jitter's, so that adding flips leaves the jitter as it was.
  FlipSchedule(double probability, std::uint64_t seed)
      : probability_(probability), random_(seed ^ 0x9E3779B97F4A7C15u), gap_(probability > 0 && probability < 1 ? probability : 0.5) {
    next_ = probability_ <= 0 ? kNever : draw(0);
  }

  // The next flipped slot, kNever when none will come; advance() moves past it.
  std::uint64_t next() const { return next_; }
  void advance() {
    if (next_ != kNever) next_ = draw(next_ + 1);
  }

 private:
  std::uint64_t draw(std::uint64_t from) {
    if (probability_ >= 1) return from;
    return from + gap_(random_);
  }

  double probability_;
  std::mt19937_64 random_;
  std::geometric_distribution<std::uint64_t> gap_;
  std::uint64_t next_;
};

}  // namespace trace
