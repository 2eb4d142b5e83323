#include "outputs/waveform.h"

#include <fmt/format.h>

#include <cctype>
#include <set>
#include <stdexcept>

namespace outputs {

void check_channels(const std::vector<WaveChannel>& channels) {
  std::set<std::string> names;
  for (const WaveChannel& c : channels) {
    if (c.name.empty()) throw std::invalid_argument("a waveform channel without a name");
    for (const char ch : c.name)
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_')
        throw std::invalid_argument(fmt::format("waveform channel name {}: letters, digits and '_' only", c.name));
    if (!names.insert(c.name).second) throw std::invalid_argument(fmt::format("two waveform channels named {}", c.name));
    if (c.kind == WaveKind::analog && (c.bits < 1 || c.bits > 32))
      throw std::invalid_argument(fmt::format("waveform channel {}: 1 to 32 bits", c.name));
  }
}

}  // namespace outputs
