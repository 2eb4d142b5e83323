#include "reference_options.h"

#include <fmt/format.h>

#include "trace/reference.h"

namespace sim {

void ReferenceOptions::add_to(CLI::App& command, bool required) {
  bits_option = command.add_option("--ref-bits", bits_file,
                                   "File of '0' and '1' characters: the PE15 level for each tick, "
                                   "from tick 1 (whitespace ignored)");
  hertz_option = command.add_option("--ref-hz", hertz,
                                    "Square-wave reference of this frequency in hertz (a plain decimal), "
                                    "sampled at the true tick rate of 84 MHz / 841");
  auto* duty_option =
      command.add_option("--duty", duty, "Fraction of each period the square wave is high, 0 to 1")
          ->capture_default_str();
  bits_option->excludes(hertz_option);
  duty_option->excludes(bits_option);
  if (required) {
    auto* group = command.add_option_group("reference", "where the PE15 levels come from");
    group->add_option(bits_option);
    group->add_option(hertz_option);
    group->require_option(1);
  }
}

std::function<bool()> ReferenceOptions::make_source(std::uint64_t ticks) const {
  if (bits_option != nullptr && bits_option->count() > 0) {
    auto levels = std::make_shared<std::vector<std::uint8_t>>(trace::read_ref_bits(bits_file));
    if (levels->size() < ticks)
      throw trace::InputError(fmt::format("{} holds {} levels, fewer than the {} ticks asked for", bits_file,
                                          levels->size(), ticks));
    return [levels, next = std::size_t{0}]() mutable { return (*levels)[next++] != 0; };
  }
  const auto f = trace::parse_decimal(hertz);
  if (!f || f->numerator == 0 || f->value() > 84e6)
    throw trace::InputError(fmt::format("--ref-hz {}: expected a plain decimal above 0 and at most 84000000", hertz));
  const auto d = trace::parse_decimal(duty);
  if (!d || d->numerator > d->denominator)
    throw trace::InputError(fmt::format("--duty {}: expected a plain decimal from 0 to 1", duty));
  return [wave = trace::SquareWave(*f, *d)]() mutable { return wave.next(); };
}

}  // namespace sim
