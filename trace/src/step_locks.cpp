#include "trace/step_locks.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace trace {

namespace {
constexpr std::size_t kKValues = std::size_t{1} << 16;
// The window of a stretch of n ticks.
std::size_t window_of(std::uint64_t n) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(n / 4, StepLocks::kMaxWindowTicks));
}
}  // namespace

StepLocks::StepLocks(std::vector<Change> changes, std::function<long double(double)> ref_cycles)
    : changes_(std::move(changes)), ref_cycles_(std::move(ref_cycles)) {}

void StepLocks::add(Change change) { changes_.push_back(std::move(change)); }

void StepLocks::tick(double at, std::int32_t k, std::int32_t dk) {
  // A tick at or after a change's time belongs to it (or to a later one).
  for (std::size_t next = open_ ? current_ + 1 : 0; next < changes_.size() && at >= changes_[next].at; ++next) {
    if (open_) close_stretch();
    current_ = next;
    open_ = true;
  }
  if (!open_) return;  // before the first change
  if (ticks_ == 0) first_at_ = at;
  ++ticks_;
  last_at_ = at;
  if (!changes_[current_].not_judged.empty()) return;  // no wave: nothing to keep
  if (ticks_ == 1) last_seen_.assign(kKValues, 0);
  // The phase accumulator is 16 bits: an advance of a cycle or more a tick, or
  // a K outside it, is not a loop's (an image whose variables hold something else).
  const std::int64_t advance = std::int64_t{k} + 256 * std::int64_t{dk};
  if (implausible_.empty() && (k < 0 || k >= static_cast<std::int32_t>(kKValues) ||
                               advance <= -static_cast<std::int64_t>(kKValues) ||
                               advance >= static_cast<std::int64_t>(kKValues)))
    implausible_ = fmt::format("at {:.6f} s K = {} and dK = {} are not a 16-bit loop's", at, k, dk);
  const auto k16 = static_cast<std::uint16_t>(std::clamp(k, 0, static_cast<std::int32_t>(kKValues) - 1));
  last_seen_[k16] = ticks_;
  window_.push_back({at, advance, k16});
  while (window_.size() > window_of(ticks_)) window_.pop_front();
}

std::optional<StepLock> StepLocks::current() const {
  if (!open_ || ticks_ == 0) return std::nullopt;
  return answer();
}

StepLock StepLocks::answer() const {
  const Change& change = changes_[current_];
  StepLock s;
  s.at = change.at;
  s.ref_hz = change.hertz;
  s.ticks = ticks_;
  s.judged = s.ticks >= kMinimumTicks && implausible_.empty() && change.not_judged.empty();
  if (!change.not_judged.empty()) {
    s.not_judged = change.not_judged;
  } else if (s.ticks >= kMinimumTicks) {
    s.not_judged = implausible_;
  }
  if (s.ticks >= 2) s.tick_seconds = (last_at_ - first_at_) / static_cast<double>(s.ticks - 1);
  if (s.judged) {
    // The window runs from the sample of its first tick to the sample of its
    // last, so it never reaches into the next change: the NCO's cycles are
    // the advances between those samples, the reference's its cycles between them.
    std::int64_t units = 0;
    for (std::size_t i = 0; i < window_.size(); ++i) {
      if (i + 1 < window_.size()) units += window_[i].advance;
      s.band.add(window_[i].k);
    }
    const double start = window_.front().at, end = window_.back().at;
    const double nco_cycles = static_cast<double>(units) / kPhaseUnitsACycle;
    s.window_cycles = static_cast<double>(ref_cycles_(end) - ref_cycles_(start));
    s.verdict = judge_window(nco_cycles, s.window_cycles);
    s.nco_hz = nco_cycles / (end - start);
    // The last tick with K outside the band: the latest a value outside it was seen.
    for (std::size_t v = 0; v < kKValues; ++v)
      if (!s.band.holds(static_cast<std::int32_t>(v))) s.lock_ticks = std::max(s.lock_ticks, last_seen_[v]);
  }
  return s;
}

void StepLocks::close_stretch() {
  if (ticks_ == 0) return;  // a change that the next one overtook before any tick
  done_.push_back(answer());
  ticks_ = 0;
  window_.clear();
  implausible_.clear();
}

std::vector<StepLock> StepLocks::finish() {
  if (open_) close_stretch();
  open_ = false;
  return std::move(done_);
}

}  // namespace trace
