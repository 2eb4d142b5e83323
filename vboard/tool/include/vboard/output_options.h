// The files a run can write, each one option: the one table from which the
// options, their help, their checks and the paths the run opens all come.
#pragma once

#include <CLI/CLI.hpp>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outputs/output_file.h"
#include "vboard/pin_activity.h"

namespace vboard {

enum class Output : std::size_t { csv, vcd, sr, gtkw, plot, lcd_png };

struct OutputKind {
  Output output;
  const char* option;  // "--csv"
  const char* what;    // "CSV file", as messages name it
  const char* help;
};
extern const std::array<OutputKind, 6> kOutputKinds;

// What the user asked for; an empty optional is an output not asked for (an
// empty path is one asked for, and refused).
struct OutputPaths {
  std::array<std::optional<std::string>, kOutputKinds.size()> files;
  std::uint64_t sr_rate = 10'000'000;
  double plot_window = 4e-3;
  // Raw byte streams the firmware sends (--uart, --itm) and the probed pins'
  // edges (--probe-csv), opened with the others; a CSV is marked when cut short.
  struct Stream {
    outputs::OutputRequest request;
    bool csv = false;
  };
  std::vector<Stream> streams;
  std::vector<PinName> probes;  // --probe: in the waveforms too

  std::optional<std::string>& operator[](Output o) { return files[static_cast<std::size_t>(o)]; }
  const std::optional<std::string>& operator[](Output o) const { return files[static_cast<std::size_t>(o)]; }
};

class OutputOptions {
 public:
  // --csv, --vcd, --sr, --sr-rate, --gtkw, --plot, --plot-window, --lcd-png.
  void add_to(CLI::App& app);
  // The output options' names: their empty value is refused by the output's own check, naming the path.
  static std::vector<std::string_view> names();
  // The paths as given (an option given, even with an empty value, is asked for).
  OutputPaths paths(double plot_window) const;
  // Any output asked for.
  bool given() const;
  // --plot-window as given ("" when not).
  const std::string& plot_window() const { return plot_window_; }

 private:
  std::array<std::string, kOutputKinds.size()> values_;
  std::array<CLI::Option*, kOutputKinds.size()> options_{};
  std::uint64_t sr_rate_ = 10'000'000;
  std::string plot_window_;
};

}  // namespace vboard
