// Command-line options that choose the reference on PE15.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "trace/reference_signal.h"

namespace sim {

struct ReferenceOptions {
  std::string bits_file;
  trace::ReferenceText text = default_text();
  CLI::Option* bits_option = nullptr;
  CLI::Option* hertz_option = nullptr;
  CLI::Option* steps_option = nullptr;

  // required: one of --ref-bits, --ref-hz and --ref-steps must be given
  // (otherwise a 1 kHz square wave).
  void add_to(CLI::App& command, bool required);
  static trace::ReferenceText default_text() {
    trace::ReferenceText t;
    t.hz = "1000";
    return t;
  }
  // The level source for ticks 1..ticks; validates everything first (throws trace::InputError).
  std::function<bool()> make_source(std::uint64_t ticks) const;
  // What to tell the user about the wave before the run (see trace::reference_warnings).
  std::vector<std::string> warnings(double tick_rate) const;

 private:
  trace::ReferenceSignal signal() const;
};

}  // namespace sim
