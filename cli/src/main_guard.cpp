#include "cli/main_guard.h"

#include <iostream>

#include "cli/exit_status.h"

namespace cli {

int run_guarded(int (*body)(int, char**), int argc, char** argv) noexcept {
  try {
    return body(argc, argv);
  } catch (...) {
    return kToolError;
  }
}

int print_and_exit(const CLI::App& app, const CLI::Error& e) {
  const int status = app.exit(e);
  std::cout.flush();
  if (std::cout.good()) return status;
  std::cerr << app.get_name() << ": cannot write standard output" << std::endl;
  return kToolError;
}

}  // namespace cli
