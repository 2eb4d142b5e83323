#include "control/controller.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "cli/input_error.h"
#include "cli/stop_signals.h"
#include "trace/reference_signal.h"

namespace control {

namespace {

double seconds_of(const trace::Decimal& d) { return d.value(); }

// A phase in cycles as the 1e-9 cycles a field can give (far finer than any edge needs).
trace::Decimal phase_decimal(long double cycles) {
  const long double fraction = cycles - std::floor(cycles);
  auto n = static_cast<std::uint64_t>(std::llround(fraction * 1e9L));
  if (n >= 1'000'000'000u) n = 0;
  return trace::Decimal{n, 1'000'000'000u};
}

}  // namespace

Controller::Controller(BoardAccess& board, Options options)
    : board_(board),
      options_(std::move(options)),
      locks_({}, [this](double t) { return ref_cycles(t); }),
      pacer_(options_.speed),
      paced_(options_.speed.has_value()) {
  cli::catch_stop_signals();  // a wait must hear SIGINT and SIGTERM
}

void Controller::start(const Reference& reference, std::string description) {
  log_change(0, Source::command_line, std::move(description), reference);
}

void Controller::start_per_tick(std::string description) {
  per_tick_ = true;
  Change c;
  c.source = Source::command_line;
  c.description = std::move(description);
  changes_.push_back(std::move(c));
  segments_.push_back(Segment{0, 0, false, 0, true, false});
}

// --- changes and their segments ----------------------------------------------

void Controller::log_change(double now, Source source, std::string description, Reference reference) {
  // What the change replaces of the last one's steps never happens.
  const auto later = std::find_if(segments_.begin() + static_cast<std::ptrdiff_t>(judged_segments_), segments_.end(),
                                  [now](const Segment& s) { return s.at > now; });
  segments_.erase(later, segments_.end());

  Change c;
  c.at = now;
  c.tick = ticks_;
  c.source = source;
  c.description = std::move(description);
  const std::size_t index = changes_.size();
  if (reference.wave) {
    trace::ReferenceSignal& signal = *reference.wave;
    // Without a phase of its own, a wave that follows another carries on its phase: no glitch.
    if (!reference.phase_given && !changes_.empty() && changes_.back().ideal)
      signal.phase = phase_decimal(changes_.back().ideal->phase_at(now - changes_.back().at));
    c.ideal = std::make_shared<const trace::SteppedSquareWave>(trace::ideal_wave(signal));
    auto source_now = trace::make_signal_source(signal);
    if (now != 0) source_now = std::make_unique<trace::ShiftedSource>(std::move(source_now), now);
    board_.drive_reference(std::move(source_now));
    bool first = true;
    if (signal.profile.empty() || signal.profile.front().at.numerator != 0) {
      segments_.push_back(Segment{now, 0, false, index, true, false});
      first = false;
    }
    for (const trace::ProfilePoint& p : signal.profile) {
      segments_.push_back(Segment{now + seconds_of(p.at), p.hertz.value(), p.ramp, index, first, true});
      first = false;
    }
  } else {
    board_.hold_reference(reference.level);
    segments_.push_back(Segment{now, 0, false, index, true, false});
  }
  c.reference = std::move(reference);
  changes_.push_back(std::move(c));
  add_due_segments(now);
}

void Controller::add_due_segments(double at) {
  for (; judged_segments_ < segments_.size() && segments_[judged_segments_].at <= at; ++judged_segments_) {
    const Segment& s = segments_[judged_segments_];
    std::string not_judged;
    if (!s.wave) not_judged = per_tick_ ? "PE15 given level by level" : "no wave: PE15 held";
    locks_.add({s.at, s.hertz, std::move(not_judged)});
  }
}

long double Controller::ref_cycles(double t) const {
  // The change in force at t: the last before it. A change applied at a tick
  // boundary takes over after that tick, which the wave before it sampled
  // and which ends the segment before (its window's last sample).
  const auto after = std::lower_bound(changes_.begin(), changes_.end(), t,
                                      [](const Change& c, double v) { return c.at < v; });
  if (after == changes_.begin()) return 0;
  const Change& c = *(after - 1);
  return c.ideal ? c.ideal->phase_at(t - c.at) : 0.0L;
}

std::optional<trace::StepLock> Controller::current_lock() const {
  if (!options_.judge_locks) return std::nullopt;
  return locks_.current();
}

std::vector<SegmentLock> Controller::finish_locks() {
  std::vector<SegmentLock> out;
  if (!options_.judge_locks) return out;
  const std::vector<trace::StepLock> answers = locks_.finish();
  // Each answer is a segment's that ticks followed, in order: matched by time.
  std::size_t s = 0;
  for (const trace::StepLock& a : answers) {
    while (s < judged_segments_ && !(segments_[s].at == a.at && segments_[s].hertz == a.ref_hz)) ++s;
    if (s == judged_segments_) break;
    out.push_back({segments_[s], a});
    ++s;
  }
  return out;
}

std::optional<double> Controller::reference_hz(double at) const {
  const auto after = std::upper_bound(changes_.begin(), changes_.end(), at,
                                      [](double v, const Change& c) { return v < c.at; });
  if (after == changes_.begin()) return std::nullopt;
  const Change& c = *(after - 1);
  if (!c.ideal) return std::nullopt;
  const auto hz = static_cast<double>(c.ideal->hertz_at(at - c.at));
  return hz > 0 ? std::optional(hz) : std::nullopt;
}

// --- boundaries ---------------------------------------------------------------

void Controller::at_tick(double at, const trace::TickRecord& record) {
  ++ticks_;
  if (judged_segments_ < segments_.size() && segments_[judged_segments_].at <= at) add_due_segments(at);
  if (options_.judge_locks) locks_.tick(at, record.k, record.dk);
  if (options_.snapshots) {
    recent_.push_back({at, record.tick, record.ref != 0, record.pe10 != 0, record.dac1, record.dac2, record.k});
    if (recent_.size() >= 2 * Snapshot::kRecent)
      recent_.erase(recent_.begin(), recent_.end() - static_cast<std::ptrdiff_t>(Snapshot::kRecent));
  }
  for (const Observer& f : observers_) f(*this, at, record);
  if (step_left_ && --*step_left_ == 0) {
    step_left_.reset();
    paused_ = true;
  }
  boundary(at, true);
}

void Controller::at_service(double now) {
  if (!options_.ticks && step_left_ && --*step_left_ == 0) {
    step_left_.reset();
    paused_ = true;
  }
  boundary(now, false);
}

void Controller::boundary(double now, bool tick) {
  // Most boundaries of a run flat out have nothing to do.
  if (!queue_.pending() && dated_.empty() && !paused_ && !pacer_.speed() && !options_.snapshots) return;
  // With the sample tick, commands apply at its ends; before the first one
  // those from a page apply at the scheduling points, and those with a due
  // time wait for it (so that where they land does not depend on where the
  // scheduling points fall).
  const Here here{tick || !options_.ticks || ticks_ == 0, tick || !options_.ticks};
  if (here.commands) take_commands(now, here.dated);
  if (paused_ && here.commands) hold_while_paused(now, here);
  pace(now, here);
  if (options_.snapshots) publish(now, false);
}

void Controller::take_commands(double now, bool dated_too) {
  if (queue_.pending()) {
    for (Command& c : queue_.take()) {
      if (!c.due) {
        apply(c, now);
        continue;
      }
      const auto at = std::upper_bound(dated_.begin(), dated_.end(), *c.due,
                                       [](double due, const Command& d) { return due < *d.due; });
      dated_.insert(at, std::move(c));
    }
  }
  if (!dated_too) return;
  std::size_t done = 0;
  while (done < dated_.size() && *dated_[done].due <= now) apply(dated_[done++], now);
  dated_.erase(dated_.begin(), dated_.begin() + static_cast<std::ptrdiff_t>(done));
}

void Controller::apply_now(const Command& command, double now) {
  if (std::holds_alternative<SetReference>(command.action) && per_tick_)
    throw cli::InputError("PE15 follows the levels of --ref-bits; it cannot be changed");
  apply(command, now);
  if (options_.snapshots) publish(now, true);
}

void Controller::apply(const Command& command, double now) {
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, SetReference>) {
          if (!per_tick_) log_change(now, command.source, a.description, a.reference);
        } else if constexpr (std::is_same_v<A, Pause>) {
          paused_ = true;
          step_left_.reset();
        } else if constexpr (std::is_same_v<A, Resume>) {
          paused_ = false;
          step_left_.reset();
        } else if constexpr (std::is_same_v<A, Step>) {
          paused_ = false;
          step_left_ = std::max<std::uint64_t>(a.ticks, 1);
        } else if constexpr (std::is_same_v<A, SetSpeed>) {
          pacer_.set_speed(a.factor, now, Clock::now());
          paced_ = paced_ || a.factor.has_value();
        } else if constexpr (std::is_same_v<A, Stop>) {
          stopped_by_ = command.source;
          paused_ = false;
          step_left_.reset();
          if (options_.end_run) options_.end_run();
        }
      },
      command.action);
}

void Controller::hold_while_paused(double now, Here here) {
  const auto from = Clock::now();
  if (options_.snapshots) publish(now, true);
  while (paused_) {
    if (queue_.wait(std::nullopt) != CommandQueue::Woken::command) break;  // a stop signal ends the wait
    take_commands(now, here.dated);
  }
  const auto until = Clock::now();
  paused_wall_ += until - from;
  pacer_.anchor(now, until);
  if (options_.snapshots) publish(now, true);
}

void Controller::pace(double now, Here here) {
  if (!pacer_.speed() || now < next_slice_) return;
  // About 1 ms of board time a slice, and at least a hundred slices a wall second when slow.
  next_slice_ = now + std::min(kSliceSeconds, 0.01 * *pacer_.speed());
  while (const auto due = pacer_.due(now, Clock::now())) {
    // While waiting the snapshots go on (a page at a slow pace still sees the board).
    const bool publishing = options_.snapshots && next_snapshot_ < *due;
    const CommandQueue::Woken woken = queue_.wait(publishing ? next_snapshot_ : *due);
    if (woken == CommandQueue::Woken::stop) return;
    if (woken == CommandQueue::Woken::deadline) {
      if (!publishing) return;
      publish(now, true);
      continue;
    }
    // A command while waiting: a pause or a speed takes effect at once where
    // commands apply; elsewhere it waits for the next tick boundary.
    if (!here.commands) return;
    take_commands(now, here.dated);
    if (paused_) hold_while_paused(now, here);
    if (!pacer_.speed()) return;
  }
}

void Controller::halt_began(double now) {
  halted_ = true;
  if (options_.snapshots) publish(now, true);
}

void Controller::halt_ended(double now) {
  halted_ = false;
  pacer_.anchor(now, Clock::now());
}

void Controller::publish(double now, bool force) {
  if (!force && (++boundaries_since_clock_ & 63u) != 0) return;  // the clock is read every 64 boundaries
  const auto wall = Clock::now();
  if (!force && wall < next_snapshot_) return;
  next_snapshot_ = wall + options_.snapshot_interval;
  auto s = std::make_shared<Snapshot>();
  s->time_s = now;
  s->ticks = ticks_;
  // The speed over the last half second or more of running (none while board time stands still).
  if (paused_ || halted_) {
    speed_from_.reset();
    speed_ = 0;
  } else if (!speed_from_) {
    speed_from_ = SpeedMark{now, wall};
  } else if (wall - speed_from_->wall >= std::chrono::milliseconds(500)) {
    speed_ = (now - speed_from_->sim) / std::chrono::duration<double>(wall - speed_from_->wall).count();
    speed_from_ = SpeedMark{now, wall};
  }
  s->speed = speed_;
  s->asked_speed = pacer_.speed();
  s->lcd = board_.display();
  s->shown_hz = board_.shown_hz();
  s->k = board_.k();
  s->ref_hz = reference_hz(now);
  if (const auto lock = current_lock(); lock && lock->judged) s->locked = lock->verdict.locked;
  s->paused = paused_;
  s->halted = halted_;
  s->changes = changes_.size();
  const std::size_t keep = std::min(recent_.size(), Snapshot::kRecent);
  s->recent.assign(recent_.end() - static_cast<std::ptrdiff_t>(keep), recent_.end());
  recent_.clear();
  snapshots_.publish(std::move(s));
}

Controller::Pacing Controller::pacing() const {
  return Pacing{pacer_.speed(), paced_, pacer_.slices(), pacer_.behind(),
                std::chrono::duration<double>(paused_wall_).count()};
}

}  // namespace control
