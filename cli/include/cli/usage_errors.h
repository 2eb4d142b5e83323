// The one line a tool prints for a mistake on its command line, in the
// user's terms: CLI11 words some mistakes as its own bookkeeping ("A
// subcommand is required" for a misspelt command, "At Most 1 required but
// received 2" for an option typed twice). Those are said again as what the
// user typed; every other error (the value checks) already is.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace cli {

// What to print for e, raised while parsing app's command line (without the
// tool's name). Names what was typed, and the nearest option or command
// when a name is misspelt.
std::string usage_error(const CLI::App& app, const CLI::ParseError& e);

}  // namespace cli
