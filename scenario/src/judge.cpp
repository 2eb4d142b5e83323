#include "scenario/judge.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "trace/tick_rate.h"

namespace scenario {

namespace {

// A change applies at the first tick at or after its time: its segment starts up to a tick later.
constexpr double kChangeSlack = 2.5 / trace::kTickRate;

std::string seconds(double s) { return fmt::format("{:.6f} s", s); }
std::string range_text(const Range& r) { return fmt::format("{:g}..{:g}", r.low, r.high); }
std::string bounds_text(const Bounds& b, const char* unit) {
  if (b.min && b.max) return fmt::format("{:g}..{:g}{}", *b.min, *b.max, unit);
  if (b.min) return fmt::format("at least {:g}{}", *b.min, unit);
  return fmt::format("at most {:g}{}", *b.max, unit);
}
std::string window_text(const Window& w) {
  if (w.to) return fmt::format("from {:g} to {:g} s", w.from, *w.to);
  if (w.from > 0) return fmt::format("from {:g} s to the end", w.from);
  return "over the run";
}
std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
std::string quoted_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += fmt::format("{}\"{}\"", out.empty() ? "" : " / ", l);
  return out;
}

// Where a window's readings end: its end, or the run's.
double window_end(const Window& w, double run_seconds) { return w.to.value_or(run_seconds); }

}  // namespace

// What the ticks showed an expectation so far.
struct Judge::Reading {
  bool taken = false;  // a reading at a time
  double at = 0;
  std::array<std::string, 2> lines;
  std::optional<long> hz;
  bool level = false;
  // Over a window.
  std::uint64_t count = 0;
  double low = std::numeric_limits<double>::infinity(), high = -std::numeric_limits<double>::infinity();
  double low_at = 0, high_at = 0, first_at = 0, last_at = 0;
  std::uint64_t toggles = 0;
  double first_toggle_at = 0, last_toggle_at = 0;
  bool last_level = false;
  std::optional<double> other_level_at;  // the first tick the pin was not at the level expected

  void add(double v, double when) {
    if (count++ == 0) first_at = when;
    last_at = when;
    if (v < low) low = v, low_at = when;
    if (v > high) high = v, high_at = when;
  }
};

Judge::Judge(const Scenario& scenario)
    : scenario_(scenario), change_times_(change_times(scenario)), readings_(scenario.expectations.size()) {}
Judge::~Judge() = default;

void Judge::watch(control::Controller& controller) {
  controller.observe([this](const control::Controller& c, double at, const trace::TickRecord& record) {
    tick(c.board(), at, record);
  });
}

void Judge::tick(const control::BoardAccess& board, double at, const trace::TickRecord& record) {
  for (std::size_t i = 0; i < readings_.size(); ++i) {
    Reading& r = readings_[i];
    const auto take = [&](double when) {
      if (r.taken || at < when) return false;
      r.taken = true;
      r.at = at;
      return true;
    };
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, expect::Display>) {
            if (take(e.at)) r.lines = board.display();
          } else if constexpr (std::is_same_v<E, expect::DisplayHz>) {
            if (take(e.at)) {
              r.hz = board.shown_hz();
              r.lines = board.display();
            }
          } else if constexpr (std::is_same_v<E, expect::KRange>) {
            if (e.window.contains(at)) r.add(record.k, at);
          } else if constexpr (std::is_same_v<E, expect::Pe8Cycles>) {
            if (const auto c = board.pe8_cycles(); c && e.window.contains(at)) r.add(static_cast<double>(*c), at);
          } else if constexpr (std::is_same_v<E, expect::TickBudgetPercent>) {
            if (const auto b = board.tick_budget(); b && b->period_cycles && e.window.contains(at))
              r.add(100.0 * static_cast<double>(b->cycles) / *b->period_cycles, at);
          } else if constexpr (std::is_same_v<E, expect::Pin>) {
            const bool level = board.pin(e.port, e.number);
            if (e.at) {
              if (take(*e.at)) r.level = level;
              return;
            }
            if (!e.window.contains(at)) return;
            if (r.count > 0 && level != r.last_level) {
              if (r.toggles++ == 0) r.first_toggle_at = at;
              r.last_toggle_at = at;
            }
            if (e.level && level != *e.level && !r.other_level_at) r.other_level_at = at;
            r.last_level = level;
            r.add(level ? 1 : 0, at);
          }
        },
        scenario_.expectations[i].kind);
  }
}

namespace {

struct Judging {
  const Scenario& scenario;
  const RunFacts& facts;
  const std::vector<double>& times;

  // The reading of a time the run never reached.
  std::optional<std::string> not_reached(double at, double slack = 1e-12) const {
    if (facts.end + slack < at) return fmt::format("the run ended at {}, before {:g} s", seconds(facts.end), at);
    return std::nullopt;
  }
  // The changes chosen, as the controller judged them.
  std::vector<const control::SegmentLock*> chosen(const ChangeChoice& c) const {
    std::vector<const control::SegmentLock*> out;
    const auto at = c.index ? std::optional(times[*c.index]) : c.at;
    for (const control::SegmentLock& l : facts.locks) {
      if (at) {
        if (l.segment.at >= *at - 1e-9 && l.segment.at <= *at + kChangeSlack) {
          out.push_back(&l);
          break;
        }
      } else if (l.segment.wave) {
        out.push_back(&l);
      }
    }
    return out;
  }
  static std::string change_text(const ChangeChoice& c) {
    if (c.at) return fmt::format("after the change at {:g} s", *c.at);
    if (c.index) return fmt::format("after change {}", *c.index);
    return "after each change";
  }
  static std::string segment_text(const control::SegmentLock& l) {
    return fmt::format("the change at {} to {:g} Hz", seconds(l.segment.at), l.lock.ref_hz);
  }
  static std::string why_not_locked(const trace::StepLock& s) {
    if (!s.not_judged.empty()) return "not judged: " + s.not_judged;
    if (!s.judged) return fmt::format("too few ticks to judge ({})", s.ticks);
    return fmt::format("not locked: NCO {:.2f} Hz, {:.3f} of the reference", s.nco_hz, s.verdict.ratio);
  }

  Verdict judge(const Expectation& x, const Judge::Reading& r) const {
    Verdict v{x.name, false, "", ""};
    std::visit([&](const auto& e) { judge(v, e, r); }, x.kind);
    return v;
  }

  void judge(Verdict& v, const expect::Display& e, const Judge::Reading& r) const {
    v.expected = fmt::format("display {} at {:g} s", quoted_lines(e.lines), e.at);
    if (!r.taken) {
      v.seen = not_reached(e.at).value_or("no tick at or after that time");
      return;
    }
    std::vector<std::string> shown;
    v.passed = true;
    for (std::size_t i = 0; i < e.lines.size(); ++i) {
      shown.push_back(rtrim(r.lines[i]));
      v.passed = v.passed && rtrim(e.lines[i]) == shown.back();
    }
    v.seen = fmt::format("{} at {}", quoted_lines(shown), seconds(r.at));
  }
  void judge(Verdict& v, const expect::DisplayHz& e, const Judge::Reading& r) const {
    v.expected = fmt::format("display {} Hz at {:g} s", range_text(e.hz), e.at);
    if (!r.taken) {
      v.seen = not_reached(e.at).value_or("no tick at or after that time");
      return;
    }
    v.passed = r.hz && e.hz.holds(static_cast<double>(*r.hz));
    v.seen = r.hz ? fmt::format("{} Hz at {}", *r.hz, seconds(r.at))
                  : fmt::format("no frequency ({}) at {}", quoted_lines({rtrim(r.lines[0]), rtrim(r.lines[1])}), seconds(r.at));
  }
  void judge(Verdict& v, const expect::LockWithin& e, const Judge::Reading&) const {
    v.expected = fmt::format("locked within {:g} ms {}", e.ms, change_text(e.change));
    const auto chosen = this->chosen(e.change);
    if (chosen.empty()) {
      v.seen = facts.locks.empty() ? "no lock judged (the image has no K and dK, or no tick came)"
                                   : "no change of the reference judged there";
      return;
    }
    const control::SegmentLock* worst = nullptr;
    for (const control::SegmentLock* l : chosen) {
      const trace::StepLock& s = l->lock;
      const bool ok = s.judged && s.not_judged.empty() && s.verdict.locked && s.lock_seconds() * 1e3 <= e.ms;
      if (!ok) {
        v.seen = fmt::format("{} at {}", s.verdict.locked && s.judged ? fmt::format("locked after {:.1f} ms", s.lock_seconds() * 1e3)
                                                                      : why_not_locked(s),
                             segment_text(*l));
        return;
      }
      if (worst == nullptr || s.lock_seconds() > worst->lock.lock_seconds()) worst = l;
    }
    v.passed = true;
    v.seen = fmt::format("locked after {:.1f} ms at {}{}", worst->lock.lock_seconds() * 1e3, segment_text(*worst),
                         chosen.size() > 1 ? fmt::format(" (the slowest of {})", chosen.size()) : "");
  }
  void judge(Verdict& v, const expect::SettledHz& e, const Judge::Reading&) const {
    v.expected = fmt::format("NCO settled at {} Hz {}", range_text(e.hz), change_text(e.change));
    const auto chosen = this->chosen(e.change);
    if (chosen.empty()) {
      v.seen = facts.locks.empty() ? "no lock judged (the image has no K and dK, or no tick came)"
                                   : "no change of the reference judged there";
      return;
    }
    for (const control::SegmentLock* l : chosen) {
      const trace::StepLock& s = l->lock;
      if (!s.judged || !s.not_judged.empty()) {
        v.seen = fmt::format("{} at {}", why_not_locked(s), segment_text(*l));
        return;
      }
      v.seen = fmt::format("NCO {:.2f} Hz at {}", s.nco_hz, segment_text(*l));
      if (!e.hz.holds(s.nco_hz)) return;
    }
    v.passed = true;
  }

  // The spread a window saw, judged by `holds`; false when the window was not seen through.
  template <typename Holds>
  void spread(Verdict& v, const Window& w, const Judge::Reading& r, const char* what, const char* unit, int digits,
              Holds holds) const {
    const double end = window_end(w, scenario.seconds);
    if (r.count == 0) {
      v.seen = not_reached(w.from).value_or(fmt::format("no {} {}", what, window_text(w)));
      return;
    }
    const auto value = [&](double x) { return fmt::format("{:.{}f}", x, digits); };
    v.seen = r.low == r.high ? fmt::format("{}{} throughout ({} readings)", value(r.low), unit, r.count)
                             : fmt::format("{}..{}{} (lowest at {}, highest at {})", value(r.low), value(r.high), unit,
                                           seconds(r.low_at), seconds(r.high_at));
    if (const auto cut = not_reached(end, kChangeSlack)) {
      v.seen += "; " + *cut;
      return;
    }
    v.passed = holds(r.low) && holds(r.high);
  }
  void judge(Verdict& v, const expect::KRange& e, const Judge::Reading& r) const {
    v.expected = fmt::format("K {} {}", range_text(e.k), window_text(e.window));
    spread(v, e.window, r, "tick", "", 0, [&](double x) { return e.k.holds(x); });
    if (!v.seen.empty() && r.count > 0) v.seen = "K " + v.seen;
  }
  void judge(Verdict& v, const expect::Pe8Cycles& e, const Judge::Reading& r) const {
    v.expected = fmt::format("PE8 pulse {} {}", bounds_text(e.cycles, " cycles"), window_text(e.window));
    spread(v, e.window, r, "PE8 pulse", " cycles", 0, [&](double x) { return e.cycles.holds(x); });
  }
  void judge(Verdict& v, const expect::TickBudgetPercent& e, const Judge::Reading& r) const {
    v.expected = fmt::format("tick budget {} of the period {}", bounds_text(e.percent, " %"), window_text(e.window));
    spread(v, e.window, r, "tick", " %", 2, [&](double x) { return e.percent.holds(x); });
  }
  void judge(Verdict& v, const expect::StackBytes& e, const Judge::Reading&) const {
    v.expected = fmt::format("stack {}", bounds_text(e.bytes, " bytes"));
    v.seen = fmt::format("{} bytes", facts.stack_bytes);
    v.passed = e.bytes.holds(facts.stack_bytes);
  }
  void judge(Verdict& v, const expect::NoFault&, const Judge::Reading&) const {
    v.expected = "no fault";
    v.seen = facts.status_text;
    v.passed = !facts.faulted;
  }
  void judge(Verdict& v, const expect::NoWarnings& e, const Judge::Reading&) const {
    v.expected = e.allowed.empty() ? "no warnings" : fmt::format("no warnings but {}", fmt::join(e.allowed, ", "));
    std::vector<const NamedWarning*> others;
    for (const NamedWarning& w : facts.warnings)
      if (std::find(e.allowed.begin(), e.allowed.end(), w.name) == e.allowed.end()) others.push_back(&w);
    v.passed = others.empty();
    if (others.empty()) {
      std::vector<std::string> seen;
      for (const NamedWarning& w : facts.warnings)
        if (std::find(seen.begin(), seen.end(), w.name) == seen.end()) seen.push_back(w.name);
      v.seen = seen.empty() ? "none" : fmt::format("only those allowed: {}", fmt::join(seen, ", "));
      return;
    }
    v.seen = fmt::format("{} {}: {} ({})", others.size(), others.size() == 1 ? "warning" : "warnings, the first",
                         others.front()->name, others.front()->text);
  }
  void judge(Verdict& v, const expect::Status& e, const Judge::Reading&) const {
    v.expected = fmt::format("status {}", e.status);
    v.seen = fmt::format("status {} ({})", facts.status, facts.status_text);
    v.passed = facts.status == e.status;
  }
  void judge(Verdict& v, const expect::Pin& e, const Judge::Reading& r) const {
    const std::string pin = fmt::format("P{}{}", e.port, e.number);
    if (e.at) {
      v.expected = fmt::format("{} {} at {:g} s", pin, *e.level ? "high" : "low", *e.at);
      if (!r.taken) {
        v.seen = not_reached(*e.at).value_or("no tick at or after that time");
        return;
      }
      v.seen = fmt::format("{} at {}", r.level ? "high" : "low", seconds(r.at));
      v.passed = r.level == *e.level;
      return;
    }
    const double end = window_end(e.window, scenario.seconds);
    if (e.level) v.expected = fmt::format("{} {} {}", pin, *e.level ? "high" : "low", window_text(e.window));
    if (e.toggles) v.expected = fmt::format("{} toggling {} times {}", pin, bounds_text(*e.toggles, ""), window_text(e.window));
    if (e.hz) v.expected = fmt::format("{} at {} Hz {}", pin, range_text(*e.hz), window_text(e.window));
    if (r.count == 0) {
      v.seen = not_reached(e.window.from).value_or(fmt::format("no tick {}", window_text(e.window)));
      return;
    }
    const double span = r.last_at - r.first_at;
    if (e.level) {
      v.seen = r.other_level_at ? fmt::format("{} at {}", *e.level ? "low" : "high", seconds(*r.other_level_at))
                                : fmt::format("{} throughout ({} ticks)", *e.level ? "high" : "low", r.count);
      v.passed = !r.other_level_at;
    } else if (e.toggles) {
      v.seen = fmt::format("{} toggles", r.toggles);
      v.passed = e.toggles->holds(static_cast<double>(r.toggles));
    } else {
      // From the first toggle to the last: whole half periods, each seen at the tick after it.
      const double toggling = r.last_toggle_at - r.first_toggle_at;
      const double hz = r.toggles > 1 && toggling > 0 ? static_cast<double>(r.toggles - 1) / 2 / toggling : 0;
      v.seen = fmt::format("{:.1f} Hz ({} toggles in {})", hz, r.toggles, seconds(span));
      v.passed = e.hz->holds(hz);
    }
    if (const auto cut = not_reached(end, kChangeSlack)) {
      v.seen += "; " + *cut;
      v.passed = false;
    }
  }
};

}  // namespace

std::vector<Verdict> Judge::verdicts(const RunFacts& facts) const {
  const Judging judging{scenario_, facts, change_times_};
  std::vector<Verdict> out;
  for (std::size_t i = 0; i < readings_.size(); ++i) out.push_back(judging.judge(scenario_.expectations[i], readings_[i]));
  return out;
}

}  // namespace scenario
