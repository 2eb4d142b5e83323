#include "outputs/gtkwave_save.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace outputs {

namespace {
// GTKWave's trace flags, as its save files spell them in hexadecimal after '@'.
constexpr unsigned kDecimal = 0x4, kBinary = 0x8, kRightJustify = 0x20, kBlank = 0x200,
                   kAnalogStep = 0x8000, kAnalogHeight = 0x20000, kGroupBegin = 0x800000, kGroupEnd = 0x1000000;
constexpr int kAnalogRows = 4;  // the rows an analog trace spans
constexpr double kDumpUnitsPerSecond = 1e9;  // the VCD's timescale, 1 ns
constexpr int kNamedMarkers = 26;            // GTKWave's markers A to Z after its primary one

// The window GTKWave opens with, and the width in pixels its wave pane then
// has (1000 less the tree, the signal names and the borders): the zoom is
// set for that width. A larger window shows more after the same start.
constexpr int kWindowWidth = 1000, kWindowHeight = 600, kTreeWidth = 276, kNamesWidth = 150;
constexpr double kWavePixels = 550, kFramePixels = 200;

// Trace lines, each under its flags; like GTKWave, a flags line only where they change.
class Traces {
 public:
  void add(unsigned flags, const std::string& line) {
    if (flags != flags_) text += fmt::format("@{:x}\n", flags);
    flags_ = flags;
    text += line + "\n";
  }
  void add(const WaveChannel& c, const std::string& scope) {
    if (c.kind == WaveKind::logic) return add(kBinary | kRightJustify, fmt::format("{}.{}", scope, c.name));
    // The wires NAME [b] joined, most significant first, into the code they carry.
    std::string joined = fmt::format("#{{{}.{}[{}:0]}}", scope, c.name, c.bits - 1);
    for (unsigned bit = c.bits; bit-- > 0;) joined += fmt::format(" {}.{}[{}]", scope, c.name, bit);
    add(kAnalogStep | kDecimal | kRightJustify, joined);
    for (int row = 1; row < kAnalogRows; ++row) add(kAnalogHeight, "-");
  }
  std::string text;

 private:
  unsigned flags_ = 0;
};
}  // namespace

GtkwaveView gtkwave_view(const std::vector<FrequencyChange>& changes, double end, double window) {
  const FrequencyChange* last = nullptr;
  for (const FrequencyChange& c : changes)
    if (c.at > 0 && c.at < end && c.before != c.after) last = &c;
  if (last == nullptr) return {std::max(0.0, end - window), end, std::nullopt};
  const double slower = last->before > 0 && last->after > 0 ? std::min(last->before, last->after)
                                                            : std::max(last->before, last->after);
  const double span = slower > 0 ? 5 / slower : window;
  return {std::max(0.0, last->at - span / 5), std::min(end, last->at + span * 4 / 5), last->at};
}

std::string gtkwave_save_file(const std::filesystem::path& dump, const std::vector<WaveChannel>& channels,
                              const std::string& scope, const std::vector<GtkwaveGroup>& groups,
                              const GtkwaveView& view) {
  const auto units = [](double seconds) { return std::llround(seconds * kDumpUnitsPerSecond); };
  std::string text = "[*] tonelock: open with `gtkwave FILE.gtkw`\n";
  text += fmt::format("[dumpfile] \"{}\"\n", std::filesystem::absolute(dump).string());
  if (view.to > view.from) {
    // GTKWave's zoom z shows 2^-z dump units in a "frame" of 200 pixels.
    const double zoom = -std::log2((view.to - view.from) * kDumpUnitsPerSecond / kWavePixels * kFramePixels);
    text += fmt::format("[timestart] {}\n[size] {} {}\n*{:.6f} {}", units(view.from), kWindowWidth, kWindowHeight, zoom,
                        view.marker ? units(*view.marker) : -1);
    for (int i = 0; i < kNamedMarkers; ++i) text += " -1";
    text += fmt::format("\n[sst_width] {}\n[signals_width] {}\n", kTreeWidth, kNamesWidth);
  } else {
    text += "[timestart] 0\n";
  }
  text += "[sst_expanded] 1\n";
  const auto grouped = [&](const std::string& name) {
    return std::any_of(groups.begin(), groups.end(), [&](const GtkwaveGroup& g) {
      return std::find(g.channels.begin(), g.channels.end(), name) != g.channels.end();
    });
  };
  Traces traces;
  for (const WaveChannel& c : channels)
    if (!grouped(c.name)) traces.add(c, scope);
  for (const GtkwaveGroup& g : groups) {
    traces.add(kGroupBegin | kBlank, "-" + g.title);
    for (const std::string& name : g.channels) {
      const auto c = std::find_if(channels.begin(), channels.end(), [&](const WaveChannel& w) { return w.name == name; });
      if (c != channels.end()) traces.add(*c, scope);
    }
    traces.add(kGroupEnd | kBlank, "-" + g.title);
  }
  return text + traces.text;
}

}  // namespace outputs
