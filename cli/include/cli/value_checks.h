// What both command lines check in every value before a run, where CLI11
// alone would take too much: an empty value ("--seconds ''") is refused, not
// taken as an option not given; a whole number is plain decimal digits
// (CLI11 reads "-1" as 2^64 - 1, "010" as octal 8 and anything past 2^64 as
// 2^64 - 1); a number with a fraction is finite (its range checks let NaN
// through); and an option that only shapes another's effect is refused
// without it. An option that may be given again takes one value each time
// ("--scenario A --scenario B IMAGE"), never the words after it.
#pragma once

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace cli {

// Adds the value checks to every option of app and of its subcommands that
// takes a value, by its type (UINT, INT, FLOAT, TEXT). Options named in
// `empty_checked_elsewhere` still get their type's checks but not the empty
// one (the output files, whose own check names the empty path).
void check_values(CLI::App& app, std::span<const std::string_view> empty_checked_elsewhere);
inline void check_values(CLI::App& app, std::initializer_list<std::string_view> empty_checked_elsewhere = {}) {
  check_values(app, std::span<const std::string_view>(empty_checked_elsewhere.begin(), empty_checked_elsewhere.size()));
}

// After parsing: each of `shaping` given without any of `shaped` is a bad
// argument (CLI::ValidationError naming it), for options such as --duty
// that mean nothing without a square wave to shape.
// A number's range, said as the user wrote it ("0 is out of range: expected
// 1 to 1000000000000"), and shown in --help after the option's type. Runs
// after check_values' checks of what the value is.
template <typename T>
CLI::Validator in_range(T lowest, T highest) {
  return CLI::Validator(
      [lowest, highest](std::string& text) {
        T value{};
        if (!CLI::detail::lexical_cast(text, value) || (value >= lowest && value <= highest)) return std::string();
        return fmt::format("{} is out of range: expected {} to {}", text, lowest, highest);
      },
      fmt::format("{} to {}", lowest, highest), "range");
}

void require_one_of(std::initializer_list<const CLI::Option*> shaping, std::initializer_list<const CLI::Option*> shaped);

}  // namespace cli
