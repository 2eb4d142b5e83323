#include "outputs/gtkwave_save.h"

#include <fmt/format.h>

#include <algorithm>

namespace outputs {

namespace {
// GTKWave's trace flags, as its save files spell them in hexadecimal after '@'.
constexpr unsigned kDecimal = 0x4, kBinary = 0x8, kRightJustify = 0x20, kBlank = 0x200,
                   kAnalogStep = 0x8000, kAnalogHeight = 0x20000, kGroupBegin = 0x800000, kGroupEnd = 0x1000000;
constexpr int kAnalogRows = 4;  // the rows an analog trace spans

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

std::string gtkwave_save_file(const std::filesystem::path& dump, const std::vector<WaveChannel>& channels,
                              const std::string& scope, const std::vector<GtkwaveGroup>& groups) {
  std::string text = "[*] tonelock: open with `gtkwave FILE.gtkw`\n";
  text += fmt::format("[dumpfile] \"{}\"\n[timestart] 0\n[sst_expanded] 1\n", std::filesystem::absolute(dump).string());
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
