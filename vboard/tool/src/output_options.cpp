#include "vboard/output_options.h"

#include "cli/value_checks.h"

namespace vboard {

const std::array<OutputKind, 6> kOutputKinds = {{
    {Output::csv, "--csv", "CSV file",
     "Write the tick trace (tick,ref,InPat,dK,K,ptrTable,pe10,dac1,dac2) to FILE; '-' for standard output (the "
     "summary then goes to standard error)"},
    {Output::vcd, "--vcd", "VCD file",
     "Write PE15, PE10, PE8, the display bus (PD0-PD3, PD6, PD7) and both DAC codes (one wire a bit) as a value "
     "change dump at 1 ns to FILE, for GTKWave or PulseView"},
    {Output::sr, "--sr", "session file",
     "Write the same lines as a sigrok session to FILE (PulseView opens it directly; the DACs as analog channels in "
     "volts), sampled at --sr-rate"},
    {Output::gtkw, "--gtkw", "GTKWave save file",
     "Write a GTKWave save file for the --vcd FILE: 'gtkwave FILE' opens it with the DAC outputs drawn as analog "
     "waves"},
    {Output::plot, "--plot", "plot",
     "Draw the reference against PE10 and the DAC sine over the run's last --plot-window, and K (with its "
     "frequency) over the whole run, the reference's changes and the lock times marked, as a PNG"},
    {Output::lcd_png, "--lcd-png", "display picture", "Draw the display as it shows at the end, dot by dot, as a PNG"},
}};

void OutputOptions::add_to(CLI::App& app) {
  for (const OutputKind& k : kOutputKinds) {
    const auto i = static_cast<std::size_t>(k.output);
    options_[i] = app.add_option(k.option, values_[i], k.help);
    if (k.output == Output::sr)
      app.add_option("--sr-rate", sr_rate_, "Samples a second in the --sr session")
          ->capture_default_str()
          ->check(cli::in_range(std::uint64_t{1000}, std::uint64_t{1'000'000'000}));
    if (k.output == Output::plot)
      app.add_option("--plot-window", plot_window_,
                     "Seconds of the run's end shown in the --plot waveform panel (default: five periods of the last "
                     "reference frequency, at least 20 ticks; 4 ms without a reference)");
  }
}

std::vector<std::string_view> OutputOptions::names() {
  std::vector<std::string_view> out;
  for (const OutputKind& k : kOutputKinds) out.emplace_back(k.option);
  return out;
}

bool OutputOptions::given() const {
  for (const CLI::Option* o : options_)
    if (o != nullptr && o->count() > 0) return true;
  return false;
}

OutputPaths OutputOptions::paths(double plot_window) const {
  OutputPaths paths;
  for (std::size_t i = 0; i < kOutputKinds.size(); ++i)
    if (options_[i] != nullptr && options_[i]->count() > 0) paths.files[i] = values_[i];
  paths.sr_rate = sr_rate_;
  paths.plot_window = plot_window;
  return paths;
}

}  // namespace vboard
