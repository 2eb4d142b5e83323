#include "trace/step_locks.h"

#include <algorithm>

namespace trace {

StepLocks::StepLocks(std::vector<Change> changes, std::function<long double(double)> ref_cycles)
    : changes_(std::move(changes)), ref_cycles_(std::move(ref_cycles)) {}

void StepLocks::tick(double at, std::int32_t k, std::int32_t dk) {
  // A tick at or after a change's time belongs to it (or to a later one).
  for (std::size_t next = open_ ? current_ + 1 : 0; next < changes_.size() && at >= changes_[next].at; ++next) {
    if (open_) close_stretch();
    current_ = next;
    open_ = true;
  }
  if (!open_) return;  // before the first change
  k_.push_back(static_cast<std::uint16_t>(std::clamp(k, 0, 65535)));
  advance_.push_back(k + 256 * dk);
  times_.push_back(at);
}

void StepLocks::close_stretch() {
  if (k_.empty()) return;  // a change that the next one overtook before any tick
  StepLock s;
  s.at = changes_[current_].at;
  s.ref_hz = changes_[current_].hertz;
  s.ticks = k_.size();
  s.judged = s.ticks >= kMinimumTicks;
  if (s.ticks >= 2) s.tick_seconds = (times_.back() - times_.front()) / static_cast<double>(s.ticks - 1);
  if (s.judged) {
    // The window runs from the sample of its first tick to the sample of its
    // last, so it never reaches into the next change: the NCO's cycles are
    // the advances between those samples, the reference's its cycles between them.
    const std::size_t window = s.ticks / 4, from = s.ticks - window, last = s.ticks - 1;
    std::int64_t units = 0;
    for (std::size_t i = from; i < s.ticks; ++i) {
      if (i < last) units += advance_[i];
      s.band.add(k_[i]);
    }
    const double start = times_[from], end = times_[last];
    const double nco_cycles = static_cast<double>(units) / kPhaseUnitsACycle;
    s.window_cycles = static_cast<double>(ref_cycles_(end) - ref_cycles_(start));
    s.verdict = judge_window(nco_cycles, s.window_cycles);
    s.nco_hz = nco_cycles / (end - start);
    s.lock_ticks = lock_ticks(k_, s.band);
  }
  done_.push_back(s);
  k_.clear();
  advance_.clear();
  times_.clear();
}

std::vector<StepLock> StepLocks::finish() {
  if (open_) close_stretch();
  open_ = false;
  return std::move(done_);
}

}  // namespace trace
