// Exact decimal numbers from the command line, as a fraction.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace trace {

struct Decimal {
  std::uint64_t numerator = 0;
  std::uint64_t denominator = 1;  // a power of ten
  double value() const { return static_cast<double>(numerator) / static_cast<double>(denominator); }
};

// Accepts non-negative plain decimals ("1000", "0.25", "99881.5") with at most
// nine digits after the point and at most twelve before it, whose digits
// without the point make a number below 2^64 (any of nineteen digits or
// fewer); nothing else.
std::optional<Decimal> parse_decimal(std::string_view text);

}  // namespace trace
