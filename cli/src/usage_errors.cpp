#include "cli/usage_errors.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <regex>
#include <string_view>
#include <vector>

namespace cli {

namespace {

// Edits (insertions, deletions, substitutions) from a to b.
std::size_t distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::size_t common_prefix(std::string_view a, std::string_view b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

// " (did you mean X?)" for the name the typed one most likely meant: one
// within a few edits (a third of its length, at least two), or one it
// shortens (three letters in common at the start of the name); the longest
// start in common first, then the fewest edits. Nothing when none is near.
std::string nearest(std::string_view typed, const std::vector<std::string>& candidates) {
  const std::size_t dashes = std::min(typed.find_first_not_of('-'), typed.size());
  const std::string* best = nullptr;
  std::size_t best_prefix = 0, best_distance = 0;
  for (const std::string& c : candidates) {
    const std::size_t prefix = common_prefix(typed, c), d = distance(typed, c);
    const bool near = d <= std::max<std::size_t>(2, typed.size() / 3);
    const bool shortened = prefix >= dashes + 3 && typed.size() < c.size();
    if (!near && !shortened) continue;
    if (best == nullptr || prefix > best_prefix || (prefix == best_prefix && d < best_distance))
      best = &c, best_prefix = prefix, best_distance = d;
  }
  return best != nullptr ? fmt::format(" (did you mean {}?)", *best) : std::string();
}

bool is_group(const CLI::App* app) { return dynamic_cast<const CLI::Option_group*>(app) != nullptr; }

// The subcommand the parse reached: its options are the ones the user meant.
const CLI::App& innermost(const CLI::App& app) {
  for (const CLI::App* sub : app.get_subcommands())
    if (!is_group(sub)) return innermost(*sub);
  return app;
}

// The long options of app, those in its option groups too.
std::vector<std::string> option_names(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* o : app.get_options())
    for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
  for (const CLI::App* group : app.get_subcommands(is_group)) {
    const std::vector<std::string> more = option_names(*group);
    names.insert(names.end(), more.begin(), more.end());
  }
  return names;
}

std::vector<std::string> command_names(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App* a) { return !is_group(a); }))
    names.push_back(sub->get_name());
  return names;
}

// "a, b or c".
std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  return text;
}

std::vector<std::string> words(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
    if (end > start) out.push_back(text.substr(start, end - start));
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// The first argument the parse could not place: an unknown option (the
// words after it are most likely its value), or a stray word.
std::string unexpected(const CLI::App& app, const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument.size() > 1 && argument[0] == '-') {
      const std::string name = argument.substr(0, argument.find('='));
      return fmt::format("unknown option {}{}", name, nearest(name, option_names(innermost(app))));
    }
  }
  return fmt::format("unexpected argument {}", arguments.empty() ? std::string() : arguments.front());
}

}  // namespace

std::string usage_error(const CLI::App& app, const CLI::ParseError& e) {
  const std::string what = e.what();
  std::smatch m;
  if (what == "A subcommand is required") {
    const std::vector<std::string> commands = command_names(app);
    for (const std::string& word : app.remaining())
      if (!word.empty() && word[0] != '-')
        return fmt::format("{} is not a command; the commands are {}{}", word, listed(commands), nearest(word, commands));
    return fmt::format("give a command first: {}", listed(commands));
  }
  static const std::regex repeated("(\\S+): At Most 1 required but received (\\d+)");
  if (std::regex_match(what, m, repeated)) return fmt::format("{} given {} times: give it once", m[1].str(), m[2].str());
  static const std::regex extras("The following arguments? (was|were) not expected: (.*)");
  if (std::regex_match(what, m, extras)) {
    std::vector<std::string> arguments = words(m[2].str(), ' ');
    std::reverse(arguments.begin(), arguments.end());  // CLI11 lists them last first
    return unexpected(app, arguments);
  }
  static const std::regex excludes("(\\S+) excludes (\\S+)");
  if (std::regex_match(what, m, excludes)) return fmt::format("{} and {} cannot be given together", m[1].str(), m[2].str());
  static const std::regex one_of("Exactly 1 option from \\[(.*)\\] is required");
  if (std::regex_match(what, m, one_of)) return fmt::format("give one of {}", listed(words(m[1].str(), ',')));
  return what;
}

}  // namespace cli
