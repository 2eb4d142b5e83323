#include "control/pacer.h"

namespace control {

void Pacer::set_speed(std::optional<double> factor, double sim, Clock::time_point wall) {
  factor_ = factor;
  anchor(sim, wall);
}

void Pacer::anchor(double sim, Clock::time_point wall) {
  sim0_ = sim;
  wall0_ = wall;
  anchored_ = true;
}

std::optional<Pacer::Clock::time_point> Pacer::due(double sim, Clock::time_point wall) {
  if (!factor_) return std::nullopt;
  if (!anchored_) {
    anchor(sim, wall);
    return std::nullopt;
  }
  ++slices_;
  const auto at = wall0_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>((sim - sim0_) / *factor_));
  if (at > wall) return at;
  ++behind_;
  if (wall - at > kSlack) anchor(sim, wall);
  return std::nullopt;
}

}  // namespace control
