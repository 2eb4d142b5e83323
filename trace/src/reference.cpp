#include "trace/reference.h"

#include <fmt/format.h>
#include <fmt/std.h>

#include <fstream>
#include <iterator>

namespace trace {

std::vector<std::uint8_t> read_ref_bits(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw InputError(fmt::format("cannot read reference file {}", file));
  std::vector<std::uint8_t> levels;
  std::uint64_t offset = 0;
  for (std::istreambuf_iterator<char> it(in), end; it != end; ++it, ++offset) {
    switch (const char c = *it) {
      case '0': levels.push_back(0); break;
      case '1': levels.push_back(1); break;
      case ' ': case '\t': case '\n': case '\r': case '\v': case '\f': break;
      default: {
        const auto shown = static_cast<unsigned char>(c);
        throw InputError(fmt::format("{}: byte {} is {}, expected '0', '1' or whitespace", file, offset,
                                     shown >= 0x20 && shown < 0x7F ? fmt::format("'{}'", c)
                                                                   : fmt::format("0x{:02X}", shown)));
      }
    }
  }
  if (in.bad()) throw InputError(fmt::format("error reading reference file {}", file));
  return levels;
}

// With F = a / b and D = c / d: frac((t - 1) * a * 841 / (84e6 * b)) < c / d
// <=> ((t - 1) * a * 841 mod (84e6 * b)) * d < c * 84e6 * b.
SquareWave::SquareWave(Decimal hertz, Decimal duty)
    : step_(static_cast<unsigned __int128>(hertz.numerator) * 841u),
      modulus_(static_cast<unsigned __int128>(84'000'000u) * hertz.denominator),
      threshold_scale_(duty.denominator),
      threshold_(static_cast<unsigned __int128>(duty.numerator) * modulus_) {
  step_ %= modulus_;
}

bool SquareWave::next() {
  const bool high = phase_ * threshold_scale_ < threshold_;
  phase_ += step_;
  if (phase_ >= modulus_) phase_ -= modulus_;
  return high;
}

}  // namespace trace
