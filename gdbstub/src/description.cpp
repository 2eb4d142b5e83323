#include "gdbstub/description.h"

#include <fmt/format.h>

#include <array>

namespace gdbstub {
namespace {

constexpr Register d_low(unsigned n) { return s_register(2 * n); }

constexpr std::array<GdbRegister, 40> kRegisters{{
    {"r0", 32, Register::r0},       {"r1", 32, Register::r1},
    {"r2", 32, Register::r2},       {"r3", 32, Register::r3},
    {"r4", 32, Register::r4},       {"r5", 32, Register::r5},
    {"r6", 32, Register::r6},       {"r7", 32, Register::r7},
    {"r8", 32, Register::r8},       {"r9", 32, Register::r9},
    {"r10", 32, Register::r10},     {"r11", 32, Register::r11},
    {"r12", 32, Register::r12},     {"sp", 32, Register::sp},
    {"lr", 32, Register::lr},       {"pc", 32, Register::pc},
    {"xpsr", 32, Register::xpsr},
    {"msp", 32, Register::msp},     {"psp", 32, Register::psp},
    {"primask", 32, Register::primask}, {"basepri", 32, Register::basepri},
    {"faultmask", 32, Register::faultmask}, {"control", 32, Register::control},
    {"d0", 64, d_low(0)},   {"d1", 64, d_low(1)},   {"d2", 64, d_low(2)},   {"d3", 64, d_low(3)},
    {"d4", 64, d_low(4)},   {"d5", 64, d_low(5)},   {"d6", 64, d_low(6)},   {"d7", 64, d_low(7)},
    {"d8", 64, d_low(8)},   {"d9", 64, d_low(9)},   {"d10", 64, d_low(10)}, {"d11", 64, d_low(11)},
    {"d12", 64, d_low(12)}, {"d13", 64, d_low(13)}, {"d14", 64, d_low(14)}, {"d15", 64, d_low(15)},
    {"fpscr", 32, Register::fpscr},
}};

// Features in the order of gdb's numbering: first register number, count.
struct Feature {
  std::string_view name;
  unsigned first, count;
};
constexpr std::array<Feature, 3> kFeatures{{
    {"org.gnu.gdb.arm.m-profile", 0, 17},
    {"org.gnu.gdb.arm.m-system", 17, 6},
    {"org.gnu.gdb.arm.vfp", 23, 17},
}};

std::string_view type_of(const GdbRegister& r) {
  if (r.bits == 64) return "ieee_double";
  if (r.low == Register::sp || r.low == Register::msp || r.low == Register::psp) return "data_ptr";
  if (r.low == Register::pc) return "code_ptr";
  return "uint32";
}

std::string_view kind_of(MemoryRegion::Kind kind) {
  switch (kind) {
    case MemoryRegion::Kind::ram: return "ram";
    case MemoryRegion::Kind::rom: return "rom";
    case MemoryRegion::Kind::flash: return "flash";
  }
  return "ram";
}

}  // namespace

std::span<const GdbRegister> gdb_registers() { return kRegisters; }

std::string target_description_xml() {
  std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
      "<target version=\"1.0\">\n"
      "  <architecture>arm</architecture>\n";
  for (const Feature& f : kFeatures) {
    xml += fmt::format("  <feature name=\"{}\">\n", f.name);
    for (unsigned n = f.first; n < f.first + f.count; ++n) {
      const GdbRegister& r = kRegisters[n];
      const std::string_view group = r.bits == 64 || r.low == Register::fpscr ? " group=\"float\"" : "";
      xml += fmt::format("    <reg name=\"{}\" bitsize=\"{}\" regnum=\"{}\" type=\"{}\"{}/>\n", r.name, r.bits, n,
                         type_of(r), group);
    }
    xml += "  </feature>\n";
  }
  xml += "</target>\n";
  return xml;
}

std::string memory_map_xml(const MemoryMap& map) {
  std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
      "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
      "<memory-map>\n";
  for (const MemoryRegion& r : map) {
    if (r.kind == MemoryRegion::Kind::flash) {
      xml += fmt::format(
          "  <memory type=\"flash\" start=\"{:#x}\" length=\"{:#x}\">\n"
          "    <property name=\"blocksize\">{:#x}</property>\n"
          "  </memory>\n",
          r.start, r.length, r.block_size);
    } else {
      xml += fmt::format("  <memory type=\"{}\" start=\"{:#x}\" length=\"{:#x}\"/>\n", kind_of(r.kind), r.start,
                         r.length);
    }
  }
  xml += "</memory-map>\n";
  return xml;
}

}  // namespace gdbstub
