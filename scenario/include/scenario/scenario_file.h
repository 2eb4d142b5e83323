// Scenario files: YAML read by yaml-cpp. Every mistake (a key that is no
// key here, a value of the wrong type, a time outside the run, a reference
// check_reference refuses) is a cli::InputError of one line that starts
// with FILE:LINE:COLUMN, found before anything runs. The keys are listed in
// the README ("Testing your change on the image").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "scenario/scenario.h"

namespace scenario {

// Reads and checks the file; throws cli::InputError.
Scenario load_scenario(const std::string& path);
// The same from text, named `file` in messages.
Scenario parse_scenario(std::string_view text, const std::string& file);

// "PE10" as (port 'E', 10): ports A to E, pins 0 to 15.
std::optional<std::pair<char, unsigned>> parse_pin(std::string_view name);

}  // namespace scenario
