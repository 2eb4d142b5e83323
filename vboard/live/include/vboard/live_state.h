// What the live page is sent: the board's state as JSON (GET /api/state and
// each WebSocket frame) and the scope's window of recent ticks, triggered on
// PE15's rising edge. Built on the server's thread from what the run loop
// published (control/snapshot.h and the extras below): nothing here touches
// the board.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "control/board_access.h"
#include "control/snapshot.h"

namespace vboard::live {

// The latest value of T, published by one thread and read by others whole.
template <class T>
class Latest {
 public:
  void publish(std::shared_ptr<const T> v) {
    const std::lock_guard lock(mutex_);
    latest_ = std::move(v);
  }
  std::shared_ptr<const T> get() const {
    const std::lock_guard lock(mutex_);
    return latest_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> latest_;
};

// A change of the reference as the page lists it.
struct ChangeNote {
  double at = 0;
  std::string source, description;
};

// What the page shows beside the controller's snapshot, read by the run loop
// at a tick boundary.
struct Extras {
  std::optional<std::uint64_t> pe8_cycles;
  std::optional<control::BoardAccess::TickBudget> tick_budget;
  std::uint32_t stack_bytes = 0;
  static constexpr std::size_t kChanges = 50;
  std::vector<ChangeNote> changes;  // the latest kChanges of the reference's changes
  std::size_t change_count = 0;     // all of them, the command line's included
};

// The run's end, once it has ended.
struct RunEndNote {
  std::string outcome;   // "completed", "firmware fault", "interrupted", ...
  std::string message;   // what went wrong, with the registers of a fault ("" when nothing did)
  std::string summary;   // the summary as the tool printed it
  int exit_status = 0;
  double time_s = 0;
  std::array<std::string, 2> lcd;  // the display as the run left it
  // The core's registers where a fault left it (none when the run did not fault).
  std::vector<std::pair<std::string, std::uint32_t>> registers;
};

// The fixed facts of a run.
struct RunFacts {
  double vdd = 3.3;          // the DAC's volts are its codes / 4095 of this
  double tick_rate = 0;      // sample ticks a second (0: the image has none)
  bool takes_reference_changes = true;
};

// GET /api/state: time_s, ticks, speed (achieved), asked_speed (a factor or
// "max"), lcd (two strings), shown_hz, K, K_hz, ref_hz, locked, paused,
// halted, changes, pe8_cycles, tick_budget, stack_bytes, vdd, ended (null
// while it runs). Fields the image cannot give are null.
nlohmann::json state_json(const control::Snapshot* snapshot, const Extras* extras, const RunEndNote* end,
                          const RunFacts& facts);

// The latest ticks, from successive snapshots (a gap starts it afresh).
class SampleRing {
 public:
  static constexpr std::size_t kCapacity = 8192;
  void add(const std::vector<control::TickSample>& samples);
  const std::deque<control::TickSample>& samples() const { return samples_; }

 private:
  std::deque<control::TickSample> samples_;
};

// The scope's window of `window_s` seconds (at `tick_rate`): the latest that
// starts a tenth of it before a rising edge of PE15 and is complete, or the
// latest ticks when there is no such edge ("triggered": false).
//   {"triggered", "t0", "dt", "ref": "0101..", "pe10": "..", "dac1": [codes], "dac2": [codes]}
// Null when there are no ticks.
nlohmann::json scope_json(const SampleRing& ring, double window_s, double tick_rate);

}  // namespace vboard::live
