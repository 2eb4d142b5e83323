// The decimal parser behind every number of the reference options.
//
// The input is the text. A text is taken exactly when it is digits with at
// most one point, at least one digit, at most twelve before the point and
// nine after, and its digits make a number below 2^64; then the fraction is
// that number over ten to the digits after the point, and printing it back
// gives a text that parses to the same fraction. Anything else is refused.
#include <trace/decimal.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "decimal_text.h"
#include "fuzz_support.h"

namespace {

using fuzz::printed;

// The same rules, counted out plainly in 128 bits.
struct Expected {
  bool taken = false;
  unsigned __int128 numerator = 0;
  std::uint64_t denominator = 1;
};

Expected expected(std::string_view text) {
  Expected e;
  int whole = 0, fraction = 0;
  bool point = false;
  for (const char c : text) {
    if (c == '.') {
      if (point) return {};
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return {};
    (point ? fraction : whole) += 1;
    if (whole > 12 || fraction > 9) return {};
    e.numerator = e.numerator * 10 + static_cast<unsigned>(c - '0');
    if (point) e.denominator *= 10;
  }
  if (whole + fraction == 0 || e.numerator > UINT64_MAX) return {};
  e.taken = true;
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = trace::parse_decimal(text);
  const Expected e = expected(text);
  fuzz::check(parsed.has_value() == e.taken, parsed ? "a text outside the rules was taken" : "a text within the rules was refused");
  if (!parsed) return 0;
  fuzz::check(parsed->numerator == e.numerator && parsed->denominator == e.denominator, "the fraction is not the text's");
  const auto again = trace::parse_decimal(printed(*parsed));
  fuzz::check(again && again->numerator == parsed->numerator && again->denominator == parsed->denominator,
              "printed back, the fraction reads differently");
  return 0;
}
