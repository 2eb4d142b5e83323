// The reference's vocabulary, the same in every spelling: the command line
// (--ref-hz 2500 --duty 0.25), gdb's "monitor ref hz 2500 duty 0.25", a
// page's {"hz": 2500, "duty": 0.25}, a scenario file's "hz: 2500". Each
// reduces to the named fields below, as the user wrote them, and one
// function checks them into what PE15 follows, naming a field in its
// spelling's own terms when something is wrong.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "trace/reference_signal.h"

namespace control {

enum class Field { hz, duty, steps, level, phase, jitter, flip, seed };
inline constexpr std::array kFields = {Field::hz,    Field::duty,   Field::steps, Field::level,
                                       Field::phase, Field::jitter, Field::flip,  Field::seed};

// "hz", "duty", ...: the fields' own names (gdb's and the page's).
std::string_view field_name(Field f);
// The field a name is, if it is one.
std::optional<Field> field_named(std::string_view name);

// The fields as given; a field not given is empty (nullopt), never "".
//   hz     a square wave of this frequency (hertz)
//   steps  a square wave whose frequency steps and ramps: "T1:F1,T2:~F2,..."
//          (seconds from the moment the change applies : hertz)
//   level  no wave: PE15 held at 0 or 1
//   duty, phase, jitter, flip, seed  shape the wave of hz or steps
// Exactly one of hz, steps and level. Without phase a wave that takes over
// from another carries on the phase it finds (no glitch); at the start of a
// run (and after a level) it starts at phase 0.
struct ReferenceFields {
  std::optional<std::string> hz, duty, steps, level, phase, jitter, flip, seed;

  std::optional<std::string>& operator[](Field f);
  const std::optional<std::string>& operator[](Field f) const;
};

// How a spelling names a field in its messages ("--ref-hz", "\"hz\"",
// "run.yaml:7: hz").
using Spelling = std::function<std::string(Field)>;
// The command line's options: --ref-hz, --duty, --ref-steps, --ref-level, --ref-phase, --jitter, --flip, --seed.
std::string command_line_name(Field f);
// The bare names, as gdb's monitor and the page's JSON keys (quoted) use them.
std::string bare_name(Field f);
std::string quoted_name(Field f);

// What PE15 follows, checked.
struct Reference {
  std::optional<trace::ReferenceSignal> wave;  // a square wave ...
  bool level = false;                          // ... or, without one, PE15 held at this level
  bool phase_given = false;                    // the wave's phase was given (see ReferenceFields)
};

// The one check of every spelling: throws cli::InputError with one line
// naming the field as `name` spells it. The values: hz above 0 and up to the
// timer clock, steps as trace::parse_profile reads them, duty, phase and flip
// fractions from 0 to 1, jitter a standard deviation in seconds from 0 to 1,
// seed a whole number, level 0 or 1; all plain decimals.
Reference check_reference(const ReferenceFields& fields, const Spelling& name);

// The reference in a few words, from the fields as given: "square wave
// 2500 Hz, duty 0.5", "square wave stepping \"0:1000,1:4000\"", "held high".
std::string describe(const ReferenceFields& fields);

}  // namespace control
