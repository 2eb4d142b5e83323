#include "control/reference_options.h"

#include <fmt/format.h>

#include "cli/value_checks.h"

namespace control {

void ReferenceOptions::add_to(CLI::App& app, Rules rules) {
  rules_ = std::move(rules);
  const std::string where = rules_.required      ? "where the PE15 levels come from"
                            : rules_.default_hz ? fmt::format("where the PE15 levels come from (default: a {} Hz square "
                                                              "wave)",
                                                              *rules_.default_hz)
                                                : std::string("where the PE15 levels come from (default: PE15 held low)");
  CLI::Option_group* group = app.add_option_group("reference", where);
  bits_ = group->add_option("--ref-bits", bits_file_,
                            "File of '0' and '1' characters (whitespace ignored): the PE15 level for each sample "
                            "tick from tick 1, applied just before the tick");
  hz_ = group->add_option("--ref-hz", hz_text_,
                                 "Square wave on PE15 of this frequency in hertz (a plain decimal): sampled at the true "
                           "tick rate of 84 MHz / 841 by tonelock-sim, on simulated time by the virtual board");
  steps_ = group->add_option("--ref-steps", steps_text_,
                             "Square wave whose frequency steps: \"T1:F1,T2:F2,...\" (seconds:hertz, times ascending; "
                             "low before T1); \"T:~F\" ramps linearly from the point before to F at T");
  level_option_ = group->add_option("--ref-level", level_, "No wave: PE15 held at this level")
                      ->check(cli::in_range(0, 1));
  duty_option_ = app.add_option("--duty", duty_, "Fraction of each period the square wave is high, 0 to 1")
                     ->capture_default_str();
  phase_option_ = app.add_option("--ref-phase", phase_,
                                 "Phase of the square wave at time 0, in cycles from 0 to 1 (0: a rising edge then, "
                                 "which tick 1 samples)")
                      ->capture_default_str();
  jitter_option_ = app.add_option("--jitter", jitter_,
                                  "Move each reference edge by a normally distributed time of this standard deviation "
                                  "(seconds; cut at 3 sigma; an edge never passes the one before)");
  flip_option_ = app.add_option("--flip", flip_,
                                "Invert the reference over each tick period with this probability (0 to 1), so each "
                                "sample tick reads it inverted with that probability");
  seed_option_ = app.add_option("--seed", seed_, "Seed for --jitter and --flip")->capture_default_str();

  hz_->excludes(steps_)->excludes(bits_)->excludes(level_option_);
  steps_->excludes(bits_)->excludes(level_option_);
  bits_->excludes(level_option_);
  for (CLI::Option* o : {duty_option_, phase_option_, jitter_option_, flip_option_, seed_option_})
    o->excludes(bits_)->excludes(level_option_);
  if (rules_.required) group->require_option(1);
}

void ReferenceOptions::check_parsed() const {
  // Without --ref-hz or --ref-steps PE15 is held (or follows --ref-bits): no wave for these to shape.
  if (!rules_.default_hz)
    cli::require_one_of({duty_option_, phase_option_, jitter_option_, flip_option_, seed_option_}, {hz_, steps_});
}

ReferenceFields ReferenceOptions::fields() const {
  ReferenceFields f;
  if (hz_->count() > 0) {
    f.hz = hz_text_;
  } else if (steps_->count() > 0) {
    f.steps = steps_text_;
  } else if (level_option_->count() > 0 || !rules_.default_hz) {
    f.level = std::to_string(level_);
  } else {
    f.hz = *rules_.default_hz;
  }
  if (duty_option_->count() > 0) f.duty = duty_;
  if (phase_option_->count() > 0) f.phase = phase_;
  if (jitter_option_->count() > 0) f.jitter = jitter_;
  if (flip_option_->count() > 0) f.flip = flip_;
  if (seed_option_->count() > 0) f.seed = std::to_string(seed_);
  return f;
}

std::string ReferenceOptions::description() const {
  if (per_tick()) return fmt::format("the levels of {}, one before each sample tick", bits_file_);
  return describe(fields());
}

trace::RefBits ReferenceOptions::open_levels(std::optional<std::uint64_t> ticks) const {
  // A file is checked before the run for the levels it needs; a stream is read as the run goes.
  const auto held = trace::count_ref_bits(bits_file_, ticks);
  if (held == 0u) throw cli::InputError(fmt::format("{} holds no levels", cli::shown(bits_file_)));
  if (held && ticks && *held < *ticks) throw too_few_levels(bits_file_, *held, *ticks);
  return trace::RefBits(bits_file_);
}

cli::InputError too_few_levels(const std::string& file, std::uint64_t levels, std::uint64_t ticks, ShortLevels wording) {
  return cli::InputError(fmt::format("{} {} {} levels, fewer than the {} ticks asked for", cli::shown(file),
                                     wording == ShortLevels::holds ? "holds" : "ended after", levels, ticks));
}

}  // namespace control
