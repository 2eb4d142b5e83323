#include "outputs/run_plot.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "outputs/helper_program.h"

namespace outputs {

namespace {
static_assert(std::endian::native == std::endian::little, "run_plot.py reads little-endian records");

// A JSON string: the labels and the title are the tool's own text, quoted here.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", c);
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string marks(const std::vector<PlotMark>& list) {
  std::string out = "[";
  for (const PlotMark& m : list)
    out += fmt::format("{}{{\"at\": {:.9f}, \"label\": {}}}", out.size() > 1 ? ", " : "", m.at, quoted(m.label));
  return out + "]";
}
}  // namespace

RunPlot::RunPlot(double tick_rate, double window, std::string title)
    : tick_rate_(tick_rate), window_(window), title_(std::move(title)) {}

std::string RunPlot::program_input() const {
  std::string input = fmt::format("{{\"window\": {:.9f}, \"tick_rate\": {:.6f}, \"title\": {}, \"changes\": {}, "
                                  "\"locks\": {}}}\n",
                                  window_, tick_rate_, quoted(title_), marks(changes_), marks(locks_));
  const std::size_t header = input.size();
  input.resize(header + ticks_.size() * sizeof(Tick));
  if (!ticks_.empty()) std::memcpy(input.data() + header, ticks_.data(), ticks_.size() * sizeof(Tick));
  return input;
}

void RunPlot::draw(const std::filesystem::path& program, OutputFile& png) const {
  run_picture_program(program, {}, program_input(), png);
}

double default_plot_window(std::optional<double> reference_hz, double tick_rate) {
  if (!reference_hz || *reference_hz <= 0) return 4e-3;
  return std::clamp(5 / *reference_hz, 20 / tick_rate, 0.1);
}

}  // namespace outputs
