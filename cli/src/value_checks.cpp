#include "cli/value_checks.h"

#include <fmt/format.h>

#include <string>

#include "cli/number_text.h"

namespace cli {

namespace {

// CLI11's name of an option's type, without the validators it lists after it.
std::string type_of(const CLI::Option& option) {
  const std::string name = option.get_type_name();
  return name.substr(0, name.find(':'));
}

// Validators that run before any the option was given (its range, its
// choices): a value is first checked for what it is, then for where it lies.
void check_first(CLI::Option& option, CLI::Validator check) {
  check.non_modifying();
  option.transform(std::move(check));
}

void add_checks(CLI::App& app, std::span<const std::string_view> empty_checked_elsewhere) {
  for (CLI::Option* option : app.get_options()) {
    if (option->get_items_expected_min() == 0) continue;  // a flag
    // One value an occurrence for an option given again (CLI11 lets a list
    // take every word up to the next option, the image's path with it).
    if (option->nonpositional()) option->allow_extra_args(false);
    const std::string type = type_of(*option);
    if (type == "UINT" || type == "INT") {
      const bool negative = type == "INT";
      check_first(*option, CLI::Validator([negative](std::string& value) { return whole_number_problem(value, negative); }, "", "decimal"));
    } else if (type == "FLOAT") {
      check_first(*option, CLI::Validator([](std::string& value) { return finite_number_problem(value); }, "", "finite"));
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

void check_values(CLI::App& app, std::span<const std::string_view> empty_checked_elsewhere) {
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
