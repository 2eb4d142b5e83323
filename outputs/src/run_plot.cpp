#include "outputs/run_plot.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cstring>

#include "outputs/helper_program.h"

namespace outputs {

namespace {
static_assert(std::endian::native == std::endian::little, "run_plot.py reads little-endian records");

// A number as the picture program has always been given it: to `decimals`
// decimal places (times to the nanosecond, the tick rate to the microhertz).
using Json = nlohmann::ordered_json;
Json fixed(double value, int decimals) { return Json::parse(fmt::format("{:.{}f}", value, decimals)); }

Json marks(const std::vector<PlotMark>& list) {
  Json out = Json::array();
  for (const PlotMark& m : list) out.push_back(Json{{"at", fixed(m.at, 9)}, {"label", m.label}});
  return out;
}
}  // namespace

RunPlot::RunPlot(double tick_rate, double window, std::string title)
    : tick_rate_(tick_rate), window_(window), title_(std::move(title)) {}

std::string RunPlot::program_input() const {
  const Json fields{{"window", fixed(window_, 9)},
                    {"tick_rate", fixed(tick_rate_, 6)},
                    {"title", title_},
                    {"changes", marks(changes_)},
                    {"locks", marks(locks_)}};
  // One line: the program reads the header up to its newline.
  std::string input = fields.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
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
