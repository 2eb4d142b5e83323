#include "cli/number_text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "cli/input_error.h"

namespace cli {

namespace {
template <typename T>
bool parses_whole(const std::string& text, T& value) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && at == end;
}
}  // namespace

std::string whole_number_problem(const std::string& text, bool negative_allowed) {
  if (text.empty()) return {};
  const std::size_t first = negative_allowed && text.front() == '-' ? 1 : 0;
  const bool digits = text.size() > first && text.find_first_not_of("0123456789", first) == std::string::npos;
  if (!digits) {
    // Say how to write a whole number the user wrote another way (1e6, 2000.0).
    double value = 0;
    if (parses_whole(text, value) && std::isfinite(value) && value == std::floor(value) &&
        value >= (negative_allowed ? -9.2e18 : 0.0) && value < 1.8e19)
      return fmt::format("{} is not a whole number in plain decimal digits: write {:.0f}", shown(text), value);
    return fmt::format("{} is not a whole number in plain decimal digits", shown(text));
  }
  if (text.size() > first + 1 && text[first] == '0') return fmt::format("{}: a leading 0 would make it octal", text);
  std::int64_t s = 0;
  std::uint64_t u = 0;
  if (negative_allowed ? !parses_whole(text, s) : !parses_whole(text, u)) return fmt::format("{} is too large", text);
  return {};
}

std::string finite_number_problem(const std::string& text) {
  if (text.empty()) return {};
  double value = 0;
  if (!parses_whole(text, value)) return fmt::format("{} is not a plain number", shown(text));
  if (!std::isfinite(value)) return fmt::format("{} is not a finite number", text);
  return {};
}

}  // namespace cli
