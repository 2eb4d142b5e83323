// A scenario's expectations judged on a run: those of a time or a window
// read the board at the run controller's tick boundaries (an observer);
// those of the whole run (locks, the stack, the warnings, the status) from
// what the run left. Everything read is board state at board times, so the
// verdicts are the same at any speed, with or without fast-forward.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "control/change_log.h"
#include "control/controller.h"
#include "scenario/scenario.h"

namespace scenario {

// A warning the summary gave, by its name (warning_names()).
struct NamedWarning {
  std::string name;
  std::string text;
};

// What the run left, for the expectations judged at its end.
struct RunFacts {
  double end = 0;           // board time the run ended at (seconds)
  int status = 0;           // its exit status as it would be without expectations
  std::string status_text;  // "completed", "firmware fault: ..."
  bool faulted = false;     // a fault, a bus fault, an emulator error or a board limit
  std::uint32_t stack_bytes = 0;
  std::vector<control::SegmentLock> locks;  // the controller's, after the run
  std::vector<NamedWarning> warnings;
};

struct Verdict {
  std::string name;
  bool passed = false;
  std::string expected;  // "display 4000..4010 Hz at 1.9 s"
  std::string seen;      // "4003 Hz at 1.900003 s"
};

class Judge {
 public:
  explicit Judge(const Scenario& scenario);
  ~Judge();
  Judge(const Judge&) = delete;
  Judge& operator=(const Judge&) = delete;

  // Reads the board at the controller's tick boundaries from now on (the
  // judge must outlive the run).
  void watch(control::Controller& controller);
  // One a expectation, in the scenario's order.
  std::vector<Verdict> verdicts(const RunFacts& facts) const;

 public:
  struct Reading;  // what the ticks showed an expectation

 private:
  void tick(const control::BoardAccess& board, double at, const trace::TickRecord& record);

  const Scenario& scenario_;
  std::vector<double> change_times_;
  std::vector<Reading> readings_;
};

}  // namespace scenario
