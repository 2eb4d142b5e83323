#include "cli/input_error.h"

#include <fmt/format.h>
#include <fmt/std.h>

namespace cli {

namespace {
bool printable(unsigned char c) { return c >= 0x20 && c < 0x7F; }
}  // namespace

std::string shown(std::string_view text) {
  for (const char c : text)
    if (!printable(static_cast<unsigned char>(c))) return fmt::format("{:?}", text);
  return std::string(text);
}

std::string one_line(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (const char c : message) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) {
      out += c;  // printable, or a byte of UTF-8
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += fmt::format("\\x{:02x}", u);
    }
  }
  return out;
}

}  // namespace cli
