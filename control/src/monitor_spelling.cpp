#include "control/monitor_spelling.h"

#include <fmt/format.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/input_error.h"

namespace control {

ReferenceFields monitor_fields(std::string_view arguments) {
  std::istringstream in{std::string(arguments)};
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  ReferenceFields fields;
  for (std::size_t i = 0; i < words.size(); i += 2) {
    const auto field = field_named(words[i]);
    if (!field)
      throw cli::InputError(fmt::format("{} is no field of the reference; the fields are hz, duty, steps, level, phase, "
                                        "jitter, flip and seed",
                                        cli::shown(words[i])));
    if (i + 1 == words.size()) throw cli::InputError(fmt::format("{}: give its value after it", words[i]));
    if (fields[*field]) throw cli::InputError(fmt::format("{} given twice: give it once", words[i]));
    fields[*field] = words[i + 1];
  }
  return fields;
}

}  // namespace control
