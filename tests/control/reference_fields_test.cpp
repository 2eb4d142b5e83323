// The reference's one check, in every spelling: what it takes, and each
// refusal naming the field as that spelling writes it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/input_error.h"
#include "control/monitor_spelling.h"
#include "control/reference_fields.h"

namespace {

using control::Field;
using control::ReferenceFields;

ReferenceFields fields(std::initializer_list<std::pair<Field, const char*>> given) {
  ReferenceFields f;
  for (const auto& [field, value] : given) f[field] = value;
  return f;
}

std::string refusal(const ReferenceFields& f, const control::Spelling& name) {
  try {
    control::check_reference(f, name);
  } catch (const cli::InputError& e) {
    return e.what();
  }
  return "(taken)";
}

struct Refused {
  ReferenceFields given;
  std::string command_line, monitor;  // the message in each spelling
};

TEST(ReferenceFields, RefusalsNameTheFieldInTheirSpelling) {
  const Refused cases[] = {
      {fields({{Field::hz, "1000"}, {Field::steps, "0:1000"}}), "--ref-hz and --ref-steps cannot be given together",
       "hz and steps cannot be given together"},
      {fields({{Field::steps, "0:1"}, {Field::level, "1"}}), "--ref-steps and --ref-level cannot be given together",
       "steps and level cannot be given together"},
      {fields({{Field::duty, "0.5"}}), "give the reference as one of --ref-hz, --ref-steps and --ref-level",
       "give the reference as one of hz, steps and level"},
      {fields({{Field::level, "1"}, {Field::duty, "0.3"}}), "--duty: needs --ref-hz or --ref-steps",
       "duty: needs hz or steps"},
      {fields({{Field::level, "1"}, {Field::seed, "3"}}), "--seed: needs --ref-hz or --ref-steps", "seed: needs hz or steps"},
      {fields({{Field::level, "2"}}), "--ref-level 2: expected 0 (low) or 1 (high)", "level 2: expected 0 (low) or 1 (high)"},
      {fields({{Field::hz, ""}}), "--ref-hz: an empty value", "hz: an empty value"},
      {fields({{Field::hz, "-5"}}), "--ref-hz -5: expected a frequency above 0 and up to 84000000 Hz",
       "hz -5: expected a frequency above 0 and up to 84000000 Hz"},
      {fields({{Field::hz, "84000000.5"}}), "--ref-hz 84000000.5: expected a frequency", "hz 84000000.5: expected a frequency"},
      {fields({{Field::hz, "0"}}), "--ref-hz 0: a square wave needs a frequency above 0; for PE15 held low give --ref-level 0",
       "hz 0: a square wave needs a frequency above 0; for PE15 held low give level 0"},
      {fields({{Field::steps, "0.5:100,0.2:200"}}), "--ref-steps 0.5:100,0.2:200: expected TIME:HERTZ pairs",
       "steps 0.5:100,0.2:200: expected TIME:HERTZ pairs"},
      {fields({{Field::hz, "1000"}, {Field::duty, "1.5"}}), "--duty 1.5: expected a fraction of the period from 0 to 1",
       "duty 1.5: expected a fraction of the period"},
      {fields({{Field::hz, "1000"}, {Field::phase, "2"}}), "--ref-phase 2: expected a fraction of a cycle",
       "phase 2: expected a fraction of a cycle"},
      {fields({{Field::hz, "1000"}, {Field::jitter, "1.5"}}), "--jitter 1.5: expected a standard deviation in seconds",
       "jitter 1.5: expected a standard deviation"},
      {fields({{Field::hz, "1000"}, {Field::flip, "x"}}), "--flip x: expected a probability per tick from 0 to 1",
       "flip x: expected a probability per tick"},
      {fields({{Field::hz, "1000"}, {Field::seed, "-1"}}), "--seed: -1 is not a whole number", "seed: -1 is not a whole number"},
      {fields({{Field::hz, "1000"}, {Field::seed, "010"}}), "--seed: 010: a leading 0 would make it octal",
       "seed: 010: a leading 0"},
      {fields({{Field::hz, "1000"}, {Field::seed, "99999999999999999999"}}), "--seed: 99999999999999999999 is too large",
       "seed: 99999999999999999999 is too large"},
      {fields({{Field::hz, "1\n0"}}), "--ref-hz \"1\\n0\": expected", "hz \"1\\n0\": expected"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.command_line);
    EXPECT_THAT(refusal(c.given, control::command_line_name), ::testing::StartsWith(c.command_line));
    EXPECT_THAT(refusal(c.given, control::bare_name), ::testing::StartsWith(c.monitor));
  }
}

// The page's spelling quotes its keys.
TEST(ReferenceFields, QuotedKeys) {
  EXPECT_EQ(refusal(fields({{Field::hz, "1000"}, {Field::level, "0"}}), control::quoted_name),
            "\"hz\" and \"level\" cannot be given together");
}

TEST(ReferenceFields, TheValuesTakenAreTheOnesGiven) {
  const auto wave = control::check_reference(
      fields({{Field::steps, "0:1000,0.5:~2000"}, {Field::duty, "0.25"}, {Field::phase, "0.125"},
              {Field::jitter, "0.000001"}, {Field::flip, "0.01"}, {Field::seed, "7"}}),
      control::bare_name);
  ASSERT_TRUE(wave.wave);
  EXPECT_TRUE(wave.phase_given);
  const trace::ReferenceSignal& s = *wave.wave;
  ASSERT_EQ(s.profile.size(), 2u);
  EXPECT_DOUBLE_EQ(s.profile[1].at.value(), 0.5);
  EXPECT_DOUBLE_EQ(s.profile[1].hertz.value(), 2000);
  EXPECT_TRUE(s.profile[1].ramp);
  EXPECT_DOUBLE_EQ(s.duty.value(), 0.25);
  EXPECT_DOUBLE_EQ(s.phase.value(), 0.125);
  EXPECT_DOUBLE_EQ(s.jitter.value(), 1e-6);
  EXPECT_DOUBLE_EQ(s.flip, 0.01);
  EXPECT_EQ(s.seed, 7u);

  const auto plain = control::check_reference(fields({{Field::hz, "2500"}}), control::bare_name);
  ASSERT_TRUE(plain.wave);
  EXPECT_FALSE(plain.phase_given);  // a change without a phase carries on the one it finds
  EXPECT_DOUBLE_EQ(plain.wave->duty.value(), 0.5);
  EXPECT_EQ(plain.wave->seed, 1u);

  const auto high = control::check_reference(fields({{Field::level, "1"}}), control::bare_name);
  EXPECT_FALSE(high.wave);
  EXPECT_TRUE(high.level);
}

TEST(ReferenceFields, DescribedAsGiven) {
  const std::pair<ReferenceFields, const char*> cases[] = {
      {fields({{Field::hz, "2500"}}), "square wave 2500 Hz, duty 0.5"},
      {fields({{Field::hz, "1000"}, {Field::duty, "0.25"}}), "square wave 1000 Hz, duty 0.25"},
      {fields({{Field::steps, "0:1000,1:4000"}}), "square wave stepping \"0:1000,1:4000\""},
      {fields({{Field::hz, "1000"}, {Field::jitter, "0.000001"}, {Field::seed, "3"}}),
       "square wave 1000 Hz, duty 0.5, jitter 0.000001 s, seed 3"},
      {fields({{Field::level, "0"}}), "held low"},
      {fields({{Field::level, "1"}}), "held high"},
  };
  for (const auto& [f, text] : cases) EXPECT_EQ(control::describe(f), text);
}

// gdb's spelling: field names and values in pairs.
TEST(MonitorSpelling, WordsInPairs) {
  const ReferenceFields f = control::monitor_fields("hz 2500  duty 0.25 seed 4");
  EXPECT_EQ(f.hz, "2500");
  EXPECT_EQ(f.duty, "0.25");
  EXPECT_EQ(f.seed, "4");
  EXPECT_FALSE(f.steps);
  const std::pair<const char*, const char*> refused[] = {
      {"hz", "hz: give its value after it"},
      {"hz 1 hz 2", "hz given twice"},
      {"frequency 1000", "frequency is no field of the reference"},
  };
  for (const auto& [words, message] : refused) {
    SCOPED_TRACE(words);
    try {
      control::monitor_fields(words);
      ADD_FAILURE() << "taken";
    } catch (const cli::InputError& e) {
      EXPECT_THAT(e.what(), ::testing::StartsWith(message));
    }
  }
}

}  // namespace
