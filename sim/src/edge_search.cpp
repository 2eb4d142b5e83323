#include "sim/edge_search.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <stdexcept>

namespace sim {

namespace {
// Units for a span: the fewest whole units no larger than `unit` (a hair of
// slack so that 0.9 / 0.005 counts as the 180 it is).
long units_for(double span, double unit) {
  if (!(span > 0) || !(unit > 0)) throw std::invalid_argument("a grid needs from < to and a positive unit");
  return std::max(1L, static_cast<long>(std::ceil(span / unit - 1e-9)));
}
}  // namespace

Grid Grid::logarithmic(double from, double to, double unit) {
  if (!(from > 0)) throw std::invalid_argument("a logarithmic grid starts above 0");
  return Grid(from, to, units_for(std::log(to / from), std::log1p(unit)), true);
}

Grid Grid::linear(double from, double to, double unit) { return Grid(from, to, units_for(to - from, unit), false); }

double Grid::value(long index) const {
  if (index <= 0) return from_;
  if (index >= units_) return to_;
  const double share = static_cast<double>(index) / static_cast<double>(units_);
  return logarithmic_ ? from_ * std::exp(share * std::log(to_ / from_)) : from_ + share * (to_ - from_);
}

long Grid::nearest(double v) const {
  const double share = logarithmic_ ? std::log(v / from_) / std::log(to_ / from_) : (v - from_) / (to_ - from_);
  return std::clamp(std::lround(share * static_cast<double>(units_)), 0L, units_);
}

double Grid::unit() const {
  const double u = 1.0 / static_cast<double>(units_);
  return logarithmic_ ? std::expm1(u * std::log(to_ / from_)) : u * (to_ - from_);
}

std::vector<Stretch> stretches_of(const std::map<long, bool>& verdicts) {
  std::vector<Stretch> out;
  for (const auto& [index, passes] : verdicts) {
    if (out.empty() || out.back().passes != passes)
      out.push_back({index, index, passes});
    else
      out.back().last = index;
  }
  return out;
}

EdgeSearch::EdgeSearch(long units, long stride, long resolution, Refine refine)
    : units_(units), stride_(stride), resolution_(resolution), refine_(refine) {
  if (units < 1 || stride < 1 || resolution < 1) throw std::invalid_argument("a search needs whole positive units");
}

std::vector<long> EdgeSearch::refinements() const {
  std::vector<long> out;
  const auto stretches = stretches_of(verdicts_);
  for (std::size_t i = 0; i + 1 < stretches.size(); ++i) {
    if (refine_ == Refine::first_change && (i > 0 || !stretches[0].passes)) break;
    const long a = stretches[i].last, b = stretches[i + 1].first;
    if (b - a > resolution_) out.push_back(a + (b - a) / 2);
  }
  return out;
}

std::vector<long> EdgeSearch::next() {
  if (!scanned_) {
    scanned_ = true;
    std::vector<long> scan;
    for (long i = 0; i < units_; i += stride_) scan.push_back(i);
    scan.push_back(units_);
    std::erase_if(scan, [&](long i) { return verdicts_.contains(i); });
    return scan;
  }
  return refinements();
}

void EdgeSearch::record(long index, bool passes) { verdicts_[index] = passes; }

bool EdgeSearch::done() { return scanned_ && refinements().empty(); }

ReachSearch::ReachSearch(long start, long end, long first_step, long resolution)
    : start_(start), end_(end), first_step_(first_step), resolution_(resolution), direction_(end >= start ? 1 : -1) {
  if (first_step < 1 || resolution < 1) throw std::invalid_argument("a search needs whole positive units");
  verdicts_[start] = true;
}

namespace {
// The judged points beyond start in the search's direction, nearest first,
// until (and with) the first that fails.
template <typename Iterator>
std::pair<long, std::optional<long>> walk(Iterator it, Iterator end, long start) {
  long reach = start;
  for (; it != end; ++it) {
    if (!it->second) return {reach, it->first};
    reach = it->first;
  }
  return {reach, std::nullopt};
}
}  // namespace

std::pair<long, std::optional<long>> ReachSearch::walk_out() const {
  if (direction_ > 0) return walk(verdicts_.upper_bound(start_), verdicts_.end(), start_);
  return walk(std::make_reverse_iterator(verdicts_.lower_bound(start_)), verdicts_.rend(), start_);
}

long ReachSearch::reach() const { return walk_out().first; }

std::optional<long> ReachSearch::failure() const { return walk_out().second; }

bool ReachSearch::done() {
  const auto f = failure();
  return f ? std::labs(*f - reach()) <= resolution_ : reach() == end_;
}

std::vector<long> ReachSearch::next() {
  if (done()) return {};
  if (const auto f = failure()) {
    const long r = reach();
    return {r + (*f - r) / 2};
  }
  // Out in doubling steps from the start, never past the end.
  long step = first_step_;
  for (unsigned i = 0; i < probes_ && step < std::labs(end_ - start_); ++i) step *= 2;
  ++probes_;
  const long probe = direction_ > 0 ? std::min(start_ + step, end_) : std::max(start_ - step, end_);
  return {probe};
}

void ReachSearch::record(long index, bool passes) { verdicts_[index] = passes; }

}  // namespace sim
