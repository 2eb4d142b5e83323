#include "vboard/display_reading.h"

#include <cctype>
#include <string>

namespace vboard {

std::optional<long> shown_frequency(const outputs::LcdLines& lines) {
  const std::string& line = lines[0];
  const auto label = line.find("Fin=");
  const auto unit = line.find("Hz", label == std::string::npos ? 0 : label);
  if (label == std::string::npos || unit == std::string::npos) return std::nullopt;
  long value = 0;
  bool digits = false;
  for (std::size_t i = label + 4; i < unit; ++i) {
    const char c = line[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      value = value * 10 + (c - '0');
      digits = true;
    } else if (c != ' ' && c != '+') {
      return std::nullopt;
    }
  }
  if (!digits) return std::nullopt;
  return value;
}

}  // namespace vboard
