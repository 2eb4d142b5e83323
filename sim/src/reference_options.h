// Command-line options that choose the reference on PE15.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sim {

struct ReferenceOptions {
  std::string bits_file;
  std::string hertz = "1000";
  std::string duty = "0.5";
  CLI::Option* bits_option = nullptr;
  CLI::Option* hertz_option = nullptr;

  void add_to(CLI::App& command, bool required);
  // The level source for ticks 1..ticks; validates everything first (throws trace::InputError).
  std::function<bool()> make_source(std::uint64_t ticks) const;
};

}  // namespace sim
