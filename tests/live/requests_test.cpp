// What a live page's client sends, checked before it reaches the board: the
// numbers as the reference's fields read them, each command's fields, and
// the refusals (with the status the server answers).
#include <gtest/gtest.h>

#include <variant>

#include "vboard/live_requests.h"

namespace vboard::live {
namespace {

TEST(PlainDecimal, AJsonNumberKeepsItsDigits) {
  const struct {
    const char* number;
    const char* plain;
  } cases[] = {
      {"4000", "4000"},   {"0.5", "0.5"},     {"1e-06", "0.000001"}, {"2.5e-07", "0.00000025"}, {"1e+21", "1000000000000000000000"},
      {"1.5e3", "1500"},  {"1.25e1", "12.5"}, {"-1e-3", "-0.001"},   {"4000.0", "4000.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_decimal(c.number), c.plain) << c.number;
}

const control::SetReference& reference_of(const control::Command& c) {
  return std::get<control::SetReference>(c.action);
}

TEST(CommandFor, EachPathIsItsCommandFromThePage) {
  const auto ref = command_for("/api/ref", R"({"hz": 4000, "duty": 0.25, "jitter": 1e-6})");
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->source, control::Source::page);
  EXPECT_FALSE(ref->due);
  EXPECT_EQ(reference_of(*ref).description, "square wave 4000 Hz, duty 0.25, jitter 0.000001 s");
  ASSERT_TRUE(reference_of(*ref).reference.wave);

  const auto held = command_for("/api/ref", R"({"level": 1})");
  ASSERT_TRUE(held);
  EXPECT_FALSE(reference_of(*held).reference.wave);
  EXPECT_TRUE(reference_of(*held).reference.level);

  const auto steps = command_for("/api/ref", R"({"steps": "0:1000,0.5:~4000"})");
  ASSERT_TRUE(steps);
  EXPECT_EQ(reference_of(*steps).reference.wave->profile.size(), 2u);

  EXPECT_TRUE(std::holds_alternative<control::Pause>(command_for("/api/pause", "")->action));
  EXPECT_TRUE(std::holds_alternative<control::Resume>(command_for("/api/resume", "{}")->action));
  EXPECT_TRUE(std::holds_alternative<control::Stop>(command_for("/api/stop", " ")->action));
  EXPECT_EQ(std::get<control::Step>(command_for("/api/step", "")->action).ticks, 1u);
  EXPECT_EQ(std::get<control::Step>(command_for("/api/step", R"({"ticks": 100})")->action).ticks, 100u);
  EXPECT_EQ(std::get<control::SetSpeed>(command_for("/api/speed", R"({"speed": 0.5})")->action).factor, 0.5);
  EXPECT_FALSE(std::get<control::SetSpeed>(command_for("/api/speed", R"({"speed": "max"})")->action).factor);
  EXPECT_FALSE(command_for("/api/reboot", "{}"));
}

TEST(CommandFor, RefusesWhatItCannotTake) {
  const struct {
    const char* path;
    const char* body;
    const char* message;
  } cases[] = {
      {"/api/ref", "{", "the body is not JSON"},
      {"/api/ref", "\"hz\"", "the body is not a JSON object"},
      {"/api/ref", R"({"Hz": 4000})", "unknown field \"Hz\" (expected \"hz\", \"duty\", \"steps\", \"level\", \"phase\", \"jitter\", \"flip\", \"seed\")"},
      {"/api/ref", R"({"hz": null})", "\"hz\": expected a number"},
      {"/api/ref", R"({"hz": [1]})", "\"hz\": expected a number"},
      {"/api/ref", R"({"steps": 1000})", "\"steps\": expected a string"},
      {"/api/ref", R"({"hz": -5})", "\"hz\" -5: expected a frequency above 0 and up to 84000000 Hz, as a plain decimal (such as 2500 or 999.5)"},
      {"/api/ref", R"({"hz": "12abc"})", "\"hz\" 12abc: expected a frequency"},
      {"/api/ref", R"({"jitter": 0.001})", "expected one of \"hz\", \"steps\" and \"level\""},
      {"/api/pause", R"({"at": 1})", "unknown field \"at\" (this takes none)"},
      {"/api/step", R"({"ticks": -1})", "\"ticks\": expected a whole number from 1 to 1000000"},
      {"/api/step", R"({"ticks": 1000001})", "\"ticks\": expected a whole number from 1 to 1000000"},
      {"/api/step", R"({"ticks": "1"})", "\"ticks\": expected a whole number from 1 to 1000000"},
      {"/api/speed", R"({"speed": 0.0001})", "\"speed\" 0.0001: expected a factor of real time from 0.001 to 1000, or \"max\""},
      {"/api/speed", R"({"speed": "1"})", "\"speed\": expected a number or \"max\""},
      {"/api/speed", R"({"speed": 1, "now": true})", "unknown field \"now\" (expected \"speed\")"},
  };
  for (const auto& c : cases) {
    try {
      command_for(c.path, c.body);
      ADD_FAILURE() << c.path << " " << c.body << " was taken";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status(), 400) << c.body;
      EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << c.body << ": " << e.what();
    }
  }
}

// The server takes bodies up to 8 KB: nesting as deep as that fits is refused, not recursed into.
TEST(CommandFor, DeepNestingIsRefusedAsAnyOtherBody) {
  const std::string open(8000, '['), close(8000, ']');
  EXPECT_THROW(command_for("/api/ref", open + close), ApiError);
  EXPECT_THROW(command_for("/api/ref", "{\"hz\": " + open + close + "}"), ApiError);
  EXPECT_THROW(command_for("/api/ref", open), ApiError);
}

TEST(ScopeWindowFrom, TakesSecondsInItsRange) {
  EXPECT_EQ(scope_window_from(R"({"window_s": 0.002})"), 0.002);
  for (const char* bad : {"{}", R"({"window_s": 1})", R"({"window_s": "0.002"})", R"({"window": 0.002})", "0.002"})
    EXPECT_THROW(scope_window_from(bad), ApiError) << bad;
}

}  // namespace
}  // namespace vboard::live
