// The reference on the command line, for both tools (tonelock-sim's trace and
// bench, tonelock-vboard): --ref-hz, --duty, --ref-steps, --ref-level,
// --ref-phase, --jitter, --flip and --seed, the command line's spelling of
// the reference's fields (reference_fields.h), and --ref-bits, which only
// the command line has: the level of each sample tick from a file.
//
// The rules, shown in --help as CLI11 states them and checked again by
// check_reference for every other spelling: one of --ref-hz, --ref-steps,
// --ref-bits and --ref-level; the options that shape a wave need --ref-hz or
// --ref-steps.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/input_error.h"
#include "control/reference_fields.h"
#include "trace/reference.h"

namespace control {

class ReferenceOptions {
 public:
  struct Rules {
    // One of --ref-bits, --ref-hz, --ref-steps and --ref-level must be given.
    bool required = false;
    // The wave when none is given (tonelock-sim bench: "1000"); nothing: PE15 held low.
    std::optional<std::string> default_hz;
  };

  void add_to(CLI::App& app, Rules rules);
  // After parsing: an option that shapes a wave without one to shape (throws
  // CLI::ValidationError, as a usage mistake).
  void check_parsed() const;

  // --ref-bits FILE was given: the levels come tick by tick.
  bool per_tick() const { return bits_->count() > 0; }
  const std::string& bits_file() const { return bits_file_; }
  // The fields as given (the default wave, or PE15 held low, when none was):
  // without --ref-bits only.
  ReferenceFields fields() const;
  Reference reference() const { return check_reference(fields(), command_line_name); }
  // "square wave 1000 Hz, duty 0.5", "the levels of FILE, one before each sample tick".
  std::string description() const;

  // --ref-bits: the file opened for reading, a regular file first checked to
  // hold the levels `ticks` ticks need (at least one when no number is given:
  // the run may need them all). Throws cli::InputError.
  trace::RefBits open_levels(std::optional<std::uint64_t> ticks) const;

 private:
  std::string hz_text_, steps_text_, bits_file_, duty_ = "0.5", phase_ = "0", jitter_, flip_;
  int level_ = 0;
  std::uint64_t seed_ = 1;
  Rules rules_;
  CLI::Option *hz_ = nullptr, *steps_ = nullptr, *bits_ = nullptr, *level_option_ = nullptr;
  CLI::Option *duty_option_ = nullptr, *phase_option_ = nullptr, *jitter_option_ = nullptr, *flip_option_ = nullptr,
              *seed_option_ = nullptr;
};

// The one wording of levels that fall short of the ticks: "FILE holds N
// levels, fewer than the T ticks asked for" (a file checked before the run,
// or a stream as the sim reads it), or "FILE ended after N levels, ..." (a
// stream the board read until it ran out).
enum class ShortLevels { holds, ended };
cli::InputError too_few_levels(const std::string& file, std::uint64_t levels, std::uint64_t ticks,
                               ShortLevels wording = ShortLevels::holds);

}  // namespace control
