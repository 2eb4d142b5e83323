#include "reference_options.h"

#include <fmt/format.h>

#include "trace/reference.h"

namespace sim {

void ReferenceOptions::add_to(CLI::App& command, bool required) {
  bits_option = command.add_option("--ref-bits", bits_file,
                                   "File of '0' and '1' characters: the PE15 level for each tick, "
                                   "from tick 1 (whitespace ignored)");
  hertz_option = command.add_option("--ref-hz", text.hz,
                                    "Square-wave reference of this frequency in hertz (a plain decimal), "
                                    "sampled at the true tick rate of 84 MHz / 841");
  steps_option = command.add_option("--ref-steps", text.steps,
                                    "Square wave whose frequency steps: \"T1:F1,T2:F2,...\" (seconds:hertz, times "
                                    "ascending; low before T1); \"T:~F\" ramps linearly from the point before to F at T");
  auto* duty_option =
      command.add_option("--duty", text.duty, "Fraction of each period the square wave is high, 0 to 1")
          ->capture_default_str();
  auto* phase_option = command.add_option("--ref-phase", text.phase,
                                          "Phase of the square wave at time 0, in cycles from 0 to 1 (0: a rising "
                                          "edge at tick 1)")
                           ->capture_default_str();
  auto* jitter_option = command.add_option("--jitter", text.jitter,
                                           "Move each reference edge by a normally distributed time of this standard "
                                           "deviation (seconds; cut at 3 sigma; an edge never passes the one before)");
  auto* flip_option = command.add_option("--flip", text.flip,
                                         "Invert the level of each tick with this probability (0 to 1)");
  auto* seed_option =
      command.add_option("--seed", text.seed, "Seed for --jitter and --flip")->capture_default_str();
  hertz_option->excludes(bits_option)->excludes(steps_option);
  steps_option->excludes(bits_option);
  for (auto* o : {duty_option, phase_option, jitter_option, flip_option, seed_option}) o->excludes(bits_option);
  if (required) {
    auto* group = command.add_option_group("reference", "where the PE15 levels come from");
    group->add_option(bits_option);
    group->add_option(hertz_option);
    group->add_option(steps_option);
    group->require_option(1);
  }
}

std::function<bool()> ReferenceOptions::make_source(std::uint64_t ticks) const {
  if (bits_option != nullptr && bits_option->count() > 0) {
    // A file is checked for the levels the run needs before it starts; a
    // stream can only be read as the run goes, and may end too soon.
    const auto short_of = [this, ticks](std::uint64_t held) {
      return trace::InputError(
          fmt::format("{} holds {} levels, fewer than the {} ticks asked for", trace::shown(bits_file), held, ticks));
    };
    if (const auto held = trace::count_ref_bits(bits_file, ticks); held && *held < ticks) throw short_of(*held);
    auto levels = std::make_shared<trace::RefBits>(bits_file);
    return [levels, short_of] {
      const auto level = levels->next();
      if (!level) throw short_of(levels->levels());
      return *level;
    };
  }
  return trace::make_tick_source(signal());
}

trace::ReferenceSignal ReferenceOptions::signal() const {
  trace::ReferenceText given = text;
  if (steps_option != nullptr && steps_option->count() > 0) given.hz.clear();
  return trace::parse_reference(given);
}

std::vector<std::string> ReferenceOptions::warnings(double tick_rate) const {
  if (bits_option != nullptr && bits_option->count() > 0) return {};
  return trace::reference_warnings(signal(), tick_rate);
}

}  // namespace sim
