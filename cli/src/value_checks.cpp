#include "cli/value_checks.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <system_error>

#include "trace/reference.h"

namespace cli {

namespace {

// CLI11's name of an option's type, without the validators it lists after it.
std::string type_of(const CLI::Option& option) {
  const std::string name = option.get_type_name();
  return name.substr(0, name.find(':'));
}

template <typename T>
bool parses_whole(const std::string& text, T& value) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && at == end;
}

std::string whole_number(const std::string& text, bool negative_allowed) {
  if (text.empty()) return {};
  const std::size_t first = negative_allowed && text.front() == '-' ? 1 : 0;
  const bool digits = text.size() > first && text.find_first_not_of("0123456789", first) == std::string::npos;
  if (!digits) {
    // Say how to write a whole number the user wrote another way (1e6, 2000.0).
    double value = 0;
    if (parses_whole(text, value) && std::isfinite(value) && value == std::floor(value) &&
        value >= (negative_allowed ? -9.2e18 : 0.0) && value < 1.8e19)
      return fmt::format("{} is not a whole number in plain decimal digits: write {:.0f}", trace::shown(text), value);
    return fmt::format("{} is not a whole number in plain decimal digits", trace::shown(text));
  }
  if (text.size() > first + 1 && text[first] == '0') return fmt::format("{}: a leading 0 would make it octal", text);
  std::int64_t s = 0;
  std::uint64_t u = 0;
  if (negative_allowed ? !parses_whole(text, s) : !parses_whole(text, u)) return fmt::format("{} is too large", text);
  return {};
}

std::string finite_number(const std::string& text) {
  if (text.empty()) return {};
  double value = 0;
  if (!parses_whole(text, value)) return fmt::format("{} is not a plain number", trace::shown(text));
  if (!std::isfinite(value)) return fmt::format("{} is not a finite number", text);
  return {};
}

// Validators that run before any the option was given (its range, its
// choices): a value is first checked for what it is, then for where it lies.
void check_first(CLI::Option& option, CLI::Validator check) {
  check.non_modifying();
  option.transform(std::move(check));
}

void add_checks(CLI::App& app, std::initializer_list<std::string_view> empty_checked_elsewhere) {
  for (CLI::Option* option : app.get_options()) {
    if (option->get_items_expected_min() == 0) continue;  // a flag
    const std::string type = type_of(*option);
    if (type == "UINT" || type == "INT") {
      const bool negative = type == "INT";
      check_first(*option, CLI::Validator([negative](std::string& value) { return whole_number(value, negative); }, "", "decimal"));
    } else if (type == "FLOAT") {
      check_first(*option, CLI::Validator([](std::string& value) { return finite_number(value); }, "", "finite"));
    }
    bool empty_elsewhere = false;
    for (const std::string_view name : empty_checked_elsewhere) empty_elsewhere = empty_elsewhere || option->get_name() == name;
    if (!empty_elsewhere) {
      check_first(*option, CLI::Validator(
          [](std::string& value) { return value.empty() ? std::string("an empty value: give one, or leave the option out") : std::string(); },
          "", "non-empty"));
    }
  }
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) add_checks(*sub, empty_checked_elsewhere);
}

}  // namespace

void check_values(CLI::App& app, std::initializer_list<std::string_view> empty_checked_elsewhere) {
  add_checks(app, empty_checked_elsewhere);
}

void require_one_of(std::initializer_list<const CLI::Option*> shaping, std::initializer_list<const CLI::Option*> shaped) {
  for (const CLI::Option* s : shaped)
    if (s->count() > 0) return;
  std::string names;
  for (const CLI::Option* s : shaped) names += (names.empty() ? "" : " or ") + s->get_name();
  for (const CLI::Option* o : shaping)
    if (o->count() > 0) throw CLI::ValidationError(o->get_name(), fmt::format("needs {}", names));
}

}  // namespace cli
