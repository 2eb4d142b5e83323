// The outermost layer of both tools' main(): help and version text that
// cannot be written is a tool error, and an error that cannot even be
// reported (standard error full or closed) still ends with the tool's error
// status, never in an abort.
#pragma once

#include <CLI/CLI.hpp>

namespace cli {

// Runs body; whatever escapes it (an exception thrown while reporting
// another) becomes kToolError.
int run_guarded(int (*body)(int argc, char** argv), int argc, char** argv) noexcept;

// app.exit() for --help and --version, checking that the text went out.
int print_and_exit(const CLI::App& app, const CLI::Error& e);

}  // namespace cli
