// A parsed decimal written back as the shortest text that parses to it, for
// the fuzz targets that check a parser against its own output.
#pragma once

#include <trace/decimal.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

inline std::string printed(const trace::Decimal& d) {
  std::string digits = std::to_string(d.numerator);
  std::size_t places = 0;
  for (std::uint64_t p = d.denominator; p > 1; p /= 10) ++places;
  if (places == 0) return digits;
  if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
  digits.insert(digits.size() - places, ".");
  return digits;
}

}  // namespace fuzz
