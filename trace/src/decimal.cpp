#include "trace/decimal.h"

#include <limits>

namespace trace {

std::optional<Decimal> parse_decimal(std::string_view text) {
  Decimal d;
  int whole_digits = 0, fraction_digits = -1;  // -1: no point seen
  for (const char c : text) {
    if (c == '.') {
      if (fraction_digits >= 0) return std::nullopt;
      fraction_digits = 0;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    if (fraction_digits >= 0) {
      if (++fraction_digits > 9) return std::nullopt;
      d.denominator *= 10;
    } else if (++whole_digits > 12) {
      return std::nullopt;
    }
    // Twelve digits and nine more no longer fit: refused, not wrapped.
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (d.numerator > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    d.numerator = d.numerator * 10 + digit;
  }
  if (whole_digits == 0 && fraction_digits <= 0) return std::nullopt;
  return d;
}

}  // namespace trace
