// The run controller: the one way a run is changed and watched while it
// runs, whoever does it (the command line at the start, the live page, a
// scenario's timeline, gdb's "monitor ref").
//
// The run loop tells it of every tick boundary (at_tick, after each sample
// tick; at_service at the machine's scheduling points, which are the
// boundaries for an image without the sample tick). There it
//   - applies the commands due: a new reference is installed on the board at
//     that instant and logged (time, tick, who, what), pause and step hold
//     board time as a debugger's halt does, a speed re-paces the run, stop
//     ends it;
//   - judges the loop's lock over each segment of the reference
//     (change_log.h, trace/step_locks.h), with a bounded window;
//   - calls its observers (the scenario runner's expectations);
//   - paces the run (pacer.h), sleeping between slices of about 1 ms of
//     board time;
//   - publishes a snapshot for other threads at a bounded rate.
// Waits (pause, pacing) end at once for a command from another thread and for
// SIGINT or SIGTERM. Nothing here changes what the run computes: the same
// commands at the same boundaries give the same outputs at any speed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/board_access.h"
#include "control/change_log.h"
#include "control/command_queue.h"
#include "control/commands.h"
#include "control/pacer.h"
#include "control/snapshot.h"
#include "trace/step_locks.h"
#include "trace/tick_record.h"

namespace control {

class Controller {
 public:
  using Clock = std::chrono::steady_clock;
  // Board time between two pacing slices (less at paces below one tenth of real time).
  static constexpr double kSliceSeconds = 1e-3;

  struct Options {
    // K and dK are the loop's (the image has them): each segment is judged.
    bool judge_locks = true;
    // The image runs the sample tick: commands apply at the ends of its
    // ticks (a command with a due time waits for the first tick at or after
    // it). Without it they apply at the machine's scheduling points.
    bool ticks = true;
    std::optional<double> speed;  // the pacing's factor of real time; nothing: flat out
    bool snapshots = false;       // publish snapshots for other threads
    std::chrono::milliseconds snapshot_interval{33};
    std::function<void()> end_run;  // ends the run at the boundary in hand (a Stop)
  };
  using Observer = std::function<void(const Controller&, double at, const trace::TickRecord&)>;

  Controller(BoardAccess& board, Options options);
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Before the run, once: the command line's reference, the change at time 0.
  void start(const Reference& reference, std::string description);
  // ... or PE15 given level by level by the tool (--ref-bits): no change of
  // reference is taken during the run.
  void start_per_tick(std::string description);

  // --- any thread ---
  void post(Command command) { queue_.post(std::move(command)); }
  bool takes_reference_changes() const { return !per_tick_; }
  std::shared_ptr<const Snapshot> snapshot() const { return snapshots_.latest(); }

  // --- the run loop ---
  void at_tick(double at, const trace::TickRecord& record);
  void at_service(double now);
  // A command from the run loop's own thread while board time stands still
  // between boundaries (gdb holds the core): applied at once, at `now`.
  // Throws cli::InputError for a change of reference the run does not take.
  void apply_now(const Command& command, double now);
  // A debugger took the core at `now`, and gave it back.
  void halt_began(double now);
  void halt_ended(double now);
  void observe(Observer f) { observers_.push_back(std::move(f)); }

  // --- reading: the run loop's thread (observers), or after the run ---
  const BoardAccess& board() const { return board_; }
  const std::vector<Change>& changes() const { return changes_; }
  // Every segment of the changes so far, those still to come of the last one included.
  const std::vector<Segment>& segments() const { return segments_; }
  // The segment in hand judged as if it ended now.
  std::optional<trace::StepLock> current_lock() const;
  // Once the run is over: the loop's answer to each segment that ticks followed.
  std::vector<SegmentLock> finish_locks();
  // The reference's frequency at `at` (nothing while PE15 is held).
  std::optional<double> reference_hz(double at) const;
  bool paused() const { return paused_; }
  std::optional<Source> stopped_by() const { return stopped_by_; }
  std::uint64_t ticks() const { return ticks_; }

  struct Pacing {
    std::optional<double> speed;  // as it ended
    bool paced = false;           // a factor was asked for at some time
    std::uint64_t slices = 0, flat_out = 0;
    double paused_wall_seconds = 0;  // wall time paused: not in the run's speed
  };
  Pacing pacing() const;

 private:
  void log_change(double now, Source source, std::string description, Reference reference);
  void add_due_segments(double at);
  // What applies at a boundary: commands as soon as possible, and those with a due time.
  struct Here {
    bool commands, dated;
  };
  void boundary(double now, bool tick);
  void take_commands(double now, bool dated_too);
  void apply(const Command& command, double now);
  void hold_while_paused(double now, Here here);
  void pace(double now, Here here);
  void publish(double now, bool force);
  long double ref_cycles(double t) const;

  BoardAccess& board_;
  Options options_;
  CommandQueue queue_;
  std::vector<Command> dated_;  // taken from the queue, waiting for their time (ascending)
  bool per_tick_ = false;

  std::vector<Change> changes_;
  std::vector<Segment> segments_;
  std::size_t judged_segments_ = 0;  // those handed to locks_
  trace::StepLocks locks_;

  std::uint64_t ticks_ = 0;
  bool paused_ = false;
  std::optional<std::uint64_t> step_left_;
  std::optional<Source> stopped_by_;
  bool halted_ = false;

  Pacer pacer_;
  bool paced_ = false;
  double next_slice_ = 0;
  Clock::duration paused_wall_{};

  std::vector<Observer> observers_;

  SnapshotBox snapshots_;
  Clock::time_point next_snapshot_{};
  struct SpeedMark {
    double sim;
    Clock::time_point wall;
  };
  std::optional<SpeedMark> speed_from_;
  double speed_ = 0;
  std::vector<TickSample> recent_;
  std::uint32_t boundaries_since_clock_ = 0;
};

}  // namespace control
