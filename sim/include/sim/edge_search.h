// Where a verdict (locks / does not) changes along one axis, found by
// search rather than read off a sample. Values sit on a grid whose points
// are whole units apart; a search asks for a round of points at a time (so
// a round runs on every core), is told each one's verdict, and asks again
// until it has what it wants.
//
// EdgeSearch scans every stride-th point and then bisects each change of
// verdict between neighbouring scan points until the two sides are at most
// `resolution` units apart. A stretch of one verdict that is at least one
// stride wide holds a scan point and is found; a narrower one can lie
// between two scan points unseen.
//
// ReachSearch follows a verdict that holds at a start point towards an end:
// steps of 1, 2, 4, ... times a first step until a point fails (or the end
// passes), then a bisection of the last step. It is for a verdict that,
// once lost on the way out, stays lost.
#pragma once

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace sim {

// value(0) = from and value(units()) = to; on a logarithmic grid every pair
// of neighbours has the same ratio, on a linear one the same difference.
class Grid {
 public:
  // The fewest units for which a unit is at most `unit`: a ratio of at most
  // 1 + unit between neighbours, or a difference of at most `unit`.
  static Grid logarithmic(double from, double to, double unit);
  static Grid linear(double from, double to, double unit);

  long units() const { return units_; }
  double value(long index) const;
  // The index whose value is closest to v (clamped to the grid).
  long nearest(double v) const;
  bool is_logarithmic() const { return logarithmic_; }
  // The size of one unit: the ratio less one, or the difference.
  double unit() const;

 private:
  Grid(double from, double to, long units, bool logarithmic) : from_(from), to_(to), units_(units), logarithmic_(logarithmic) {}
  double from_, to_;
  long units_;
  bool logarithmic_;
};

// A run of points with one verdict: the first and last point of it that
// were judged. Its ends are known to within the gap to the neighbouring
// stretch's ends.
struct Stretch {
  long first = 0, last = 0;
  bool passes = false;
  bool operator==(const Stretch&) const = default;
};

// Judged points in order, as stretches.
std::vector<Stretch> stretches_of(const std::map<long, bool>& verdicts);

class EdgeSearch {
 public:
  enum class Refine {
    every_change,  // bisect every change of verdict
    first_change,  // only the first, from index 0 up (a limit: how far the verdict holds)
  };
  // Scans 0, stride, 2 stride, ... and `units` itself.
  EdgeSearch(long units, long stride, long resolution, Refine refine = Refine::every_change);

  // The points to judge in the next round, in order; empty once the search is done.
  std::vector<long> next();
  void record(long index, bool passes);
  bool done();

  const std::map<long, bool>& verdicts() const { return verdicts_; }
  std::vector<Stretch> stretches() const { return stretches_of(verdicts_); }
  long stride() const { return stride_; }
  long resolution() const { return resolution_; }

 private:
  std::vector<long> refinements() const;
  long units_, stride_, resolution_;
  Refine refine_;
  bool scanned_ = false;
  std::map<long, bool> verdicts_;
};

class ReachSearch {
 public:
  // start is known to pass; end may lie either side of it.
  ReachSearch(long start, long end, long first_step, long resolution);

  std::vector<long> next();
  void record(long index, bool passes);
  bool done();

  // The farthest point from start that passes with no failing point judged between.
  long reach() const;
  // The nearest failing point beyond reach(), if one was judged.
  std::optional<long> failure() const;
  const std::map<long, bool>& verdicts() const { return verdicts_; }

 private:
  std::pair<long, std::optional<long>> walk_out() const;  // reach() and failure()
  long start_, end_, first_step_, resolution_;
  int direction_;
  unsigned probes_ = 0;
  std::map<long, bool> verdicts_;
};

}  // namespace sim
