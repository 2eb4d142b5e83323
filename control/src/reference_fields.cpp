#include "control/reference_fields.h"

#include <fmt/format.h>

#include <charconv>
#include <utility>

#include "cli/input_error.h"
#include "cli/number_text.h"
#include "trace/decimal.h"
#include "trace/profile.h"

namespace control {

namespace {

struct Names {
  Field field;
  std::string_view bare, command_line;
};
constexpr Names kNames[] = {
    {Field::hz, "hz", "--ref-hz"},          {Field::duty, "duty", "--duty"},
    {Field::steps, "steps", "--ref-steps"}, {Field::level, "level", "--ref-level"},
    {Field::phase, "phase", "--ref-phase"}, {Field::jitter, "jitter", "--jitter"},
    {Field::flip, "flip", "--flip"},        {Field::seed, "seed", "--seed"},
};

const Names& names(Field f) { return kNames[static_cast<std::size_t>(f)]; }

// The fields that shape a wave, and those that make one.
constexpr Field kShaping[] = {Field::duty, Field::phase, Field::jitter, Field::flip, Field::seed};
constexpr Field kChoices[] = {Field::hz, Field::steps, Field::level};

class Checker {
 public:
  Checker(const ReferenceFields& fields, const Spelling& name) : fields_(fields), name_(name) {}

  Reference check() const {
    for (const Field f : kFields)
      if (fields_[f] && fields_[f]->empty())
        throw cli::InputError(fmt::format("{}: an empty value: give one, or leave it out", name_(f)));
    const Field* given = nullptr;
    for (const Field& f : kChoices) {
      if (!fields_[f]) continue;
      if (given != nullptr) throw cli::InputError(fmt::format("{} and {} cannot be given together", name_(*given), name_(f)));
      given = &f;
    }
    if (given == nullptr)
      throw cli::InputError(
          fmt::format("give the reference as one of {}, {} and {}", name_(Field::hz), name_(Field::steps), name_(Field::level)));
    if (*given == Field::level) {
      for (const Field f : kShaping)
        if (fields_[f])
          throw cli::InputError(fmt::format("{}: needs {} or {}", name_(f), name_(Field::hz), name_(Field::steps)));
      return Reference{std::nullopt, level(), false};
    }
    trace::ReferenceSignal signal;
    if (*given == Field::hz) {
      signal.profile.push_back({trace::Decimal{0, 1}, hertz(), false});
    } else {
      signal.profile = trace::parse_profile(*fields_.steps, name_(Field::steps));
    }
    if (fields_.duty) signal.duty = fraction(Field::duty, "a fraction of the period");
    if (fields_.phase) signal.phase = fraction(Field::phase, "a fraction of a cycle");
    if (fields_.jitter) {
      const auto j = trace::parse_decimal(*fields_.jitter);
      if (!j || j->value() > 1)
        throw problem(Field::jitter, "expected a standard deviation in seconds from 0 to 1 (a plain decimal)");
      signal.jitter = *j;
    }
    if (fields_.flip) signal.flip = fraction(Field::flip, "a probability per tick").value();
    if (fields_.seed) signal.seed = seed();
    return Reference{std::move(signal), false, fields_.phase.has_value()};
  }

 private:
  cli::InputError problem(Field f, std::string_view why) const {
    return cli::InputError(fmt::format("{} {}: {}", name_(f), cli::shown(*fields_[f]), why));
  }

  trace::Decimal hertz() const {
    const auto f = trace::parse_decimal(*fields_.hz);
    if (!f || f->value() > static_cast<double>(trace::kMaxReferenceHz))
      throw problem(Field::hz, fmt::format("expected a frequency above 0 and up to {} Hz, as a plain decimal (such as "
                                           "2500 or 999.5)",
                                           trace::kMaxReferenceHz));
    // 0 Hz is no wave but a line held low, which has a field of its own.
    if (f->numerator == 0)
      throw problem(Field::hz, fmt::format("a square wave needs a frequency above 0; for PE15 held low give {} 0 (or "
                                           "{} 0:0)",
                                           name_(Field::level), name_(Field::steps)));
    return *f;
  }

  trace::Decimal fraction(Field f, std::string_view what) const {
    const auto d = trace::parse_decimal(*fields_[f]);
    if (!d || d->numerator > d->denominator)
      throw problem(f, fmt::format("expected {} from 0 to 1 (a plain decimal)", what));
    return *d;
  }

  bool level() const {
    const std::string& text = *fields_.level;
    if (text != "0" && text != "1") throw problem(Field::level, "expected 0 (low) or 1 (high)");
    return text == "1";
  }

  std::uint64_t seed() const {
    const std::string& text = *fields_.seed;
    if (const std::string why = cli::whole_number_problem(text, false); !why.empty())
      throw cli::InputError(fmt::format("{}: {}", name_(Field::seed), why));
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    (void)error;  // checked above: plain digits that fit
    return value;
  }

  const ReferenceFields& fields_;
  const Spelling& name_;
};

}  // namespace

std::string_view field_name(Field f) { return names(f).bare; }

std::optional<Field> field_named(std::string_view name) {
  for (const Names& n : kNames)
    if (n.bare == name) return n.field;
  return std::nullopt;
}

std::optional<std::string>& ReferenceFields::operator[](Field f) {
  return const_cast<std::optional<std::string>&>(std::as_const(*this)[f]);
}

const std::optional<std::string>& ReferenceFields::operator[](Field f) const {
  switch (f) {
    case Field::hz: return hz;
    case Field::duty: return duty;
    case Field::steps: return steps;
    case Field::level: return level;
    case Field::phase: return phase;
    case Field::jitter: return jitter;
    case Field::flip: return flip;
    case Field::seed: return seed;
  }
  return hz;
}

std::string command_line_name(Field f) { return std::string(names(f).command_line); }
std::string bare_name(Field f) { return std::string(names(f).bare); }
std::string quoted_name(Field f) { return fmt::format("\"{}\"", names(f).bare); }

Reference check_reference(const ReferenceFields& fields, const Spelling& name) { return Checker(fields, name).check(); }

std::string describe(const ReferenceFields& fields) {
  if (fields.level) return *fields.level == "1" ? "held high" : "held low";
  std::string text = fields.steps ? fmt::format("square wave stepping \"{}\"", *fields.steps)
                                  : fmt::format("square wave {} Hz, duty {}", fields.hz.value_or("?"),
                                                fields.duty.value_or("0.5"));
  if (fields.steps && fields.duty) text += fmt::format(", duty {}", *fields.duty);
  if (fields.phase) text += fmt::format(", phase {}", *fields.phase);
  if (fields.jitter) text += fmt::format(", jitter {} s", *fields.jitter);
  if (fields.flip) text += fmt::format(", flips {}", *fields.flip);
  if (fields.seed && (fields.jitter || fields.flip)) text += fmt::format(", seed {}", *fields.seed);
  return text;
}

}  // namespace control
