#include "outputs/vcd_writer.h"

#include <fmt/format.h>

#include <cmath>

namespace outputs {

namespace {
// Identifiers from the printable characters '!' to '~', shortest first.
std::string identifier(std::size_t n) {
  std::string id;
  do {
    id += static_cast<char>('!' + n % 94);
    n /= 94;
  } while (n-- > 0);
  return id;
}

std::uint64_t nanoseconds(double at) { return at <= 0 ? 0 : static_cast<std::uint64_t>(std::llround(at * 1e9)); }

unsigned width(const WaveChannel& c) { return c.kind == WaveKind::analog ? c.bits : 1; }
}  // namespace

VcdWriter::VcdWriter(OutputFile& out, std::vector<WaveChannel> channels, std::string scope, std::string tool)
    : out_(out), channels_(std::move(channels)) {
  check_channels(channels_);
  std::string& b = out_.buffer();
  b += fmt::format("$version {} $end\n$timescale 1ns $end\n", tool);
  for (const WaveChannel& c : channels_) {
    if (c.kind != WaveKind::analog) continue;
    b += fmt::format("$comment {}: a {}-bit code, one wire a bit ({} [{}] the most significant); {} {} a step $end\n",
                     c.name, c.bits, c.name, c.bits - 1, c.unit_per_code, c.unit);
  }
  b += fmt::format("$scope module {} $end\n", scope);
  for (const WaveChannel& c : channels_) {
    first_id_.push_back(ids_.size());
    for (unsigned bit = 0; bit < width(c); ++bit) ids_.push_back(identifier(ids_.size()));
    if (c.kind == WaveKind::logic) {
      b += fmt::format("$var wire 1 {} {} $end\n", id(first_id_.size() - 1), c.name);
    } else {
      for (unsigned bit = c.bits; bit-- > 0;)
        b += fmt::format("$var wire 1 {} {} [{}] $end\n", id(first_id_.size() - 1, bit), c.name, bit);
    }
  }
  b += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    const WaveChannel& c = channels_[i];
    values_.push_back(c.initial);
    for (unsigned bit = width(c); bit-- > 0;) b += fmt::format("{}{}\n", (c.initial >> bit) & 1u, id(i, bit));
  }
  b += "$end\n";
  out_.written();
}

void VcdWriter::stamp(double at) {
  const std::uint64_t ns = nanoseconds(at);
  if (ns <= now_) return;  // the same nanosecond (or a rounding step back) shares the last stamp
  now_ = ns;
  fmt::format_to(std::back_inserter(out_.buffer()), "#{}\n", ns);
}

void VcdWriter::change(std::size_t channel, std::uint32_t value, double at) {
  const WaveChannel& c = channels_[channel];
  if (c.kind == WaveKind::logic) value = value != 0 ? 1 : 0;
  const std::uint32_t before = values_[channel];
  if (value == before) return;
  values_[channel] = value;
  stamp(at);
  std::string& b = out_.buffer();
  const std::uint32_t flipped = value ^ before;
  for (unsigned bit = width(c); bit-- > 0;) {
    if (((flipped >> bit) & 1u) == 0) continue;
    b += static_cast<char>('0' + ((value >> bit) & 1u));
    b += id(channel, bit);
    b += '\n';
  }
  out_.written();
}

void VcdWriter::finish(double at, std::string_view incomplete) {
  stamp(at);
  if (!incomplete.empty()) out_.write(fmt::format("$comment incomplete: {} $end\n", incomplete));
  out_.flush();
}

}  // namespace outputs
