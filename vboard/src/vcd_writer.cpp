#include "vboard/vcd_writer.h"

#include <fmt/format.h>

#include <array>
#include <stdexcept>

namespace vboard {

namespace {
struct Var {
  const char* name;
  unsigned width;
  char id;
};
// In Wave order.
constexpr std::array<Var, 5> kVars{{{"PE15_ref", 1, '!'}, {"PE10_nco", 1, '"'}, {"PE8_probe", 1, '#'},
                                    {"DAC1_sine", 12, '$'}, {"DAC2_k", 12, '%'}}};
}  // namespace

VcdWriter::VcdWriter(std::FILE* out) : out_(out) {
  buffer_ += "$date tonelock-vboard $end\n$version tonelock-vboard $end\n$timescale 1ns $end\n";
  buffer_ += "$scope module stm32f407 $end\n";
  for (const Var& v : kVars) buffer_ += fmt::format("$var wire {} {} {} $end\n", v.width, v.id, v.name);
  buffer_ += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (const Var& v : kVars) buffer_ += v.width == 1 ? fmt::format("0{}\n", v.id) : fmt::format("b0 {}\n", v.id);
  buffer_ += "$end\n";
}

VcdWriter::~VcdWriter() {
  try {
    flush();
  } catch (const std::runtime_error&) {
  }
}

void VcdWriter::change(Wave w, std::uint32_t value, board::Nanoseconds at) {
  const std::uint64_t ns = at.value;
  if (!any_time_ || ns > last_time_) {
    buffer_ += fmt::format("#{}\n", ns);
    last_time_ = ns;
    any_time_ = true;
  }
  const Var& v = kVars[static_cast<unsigned>(w)];
  if (v.width == 1) {
    buffer_ += value ? '1' : '0';
    buffer_ += v.id;
    buffer_ += '\n';
  } else {
    buffer_ += fmt::format("b{:b} {}\n", value & 0xFFFu, v.id);
  }
  if (buffer_.size() > (1u << 16)) flush();
}

void VcdWriter::flush() {
  if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size())
    throw std::runtime_error("writing the VCD file failed");
  buffer_.clear();
  if (std::fflush(out_) != 0) throw std::runtime_error("writing the VCD file failed");
}

}  // namespace vboard
