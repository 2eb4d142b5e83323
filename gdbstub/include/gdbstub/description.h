// What the stub tells gdb about the target: its registers (qXfer:features:read
// of target.xml) and its memories (qXfer:memory-map:read).
//
// gdb's numbering, which the g, p and P packets and expedited stop-reply
// registers use:
//   0-15   r0-r12, sp, lr, pc      org.gnu.gdb.arm.m-profile
//   16     xpsr
//   17-22  msp, psp, primask, basepri, faultmask, control    org.gnu.gdb.arm.m-system
//   23-38  d0-d15 (64 bits; gdb derives s0-s31 from their halves)    org.gnu.gdb.arm.vfp
//   39     fpscr
// The FPv4-SP unit has 32 single-precision registers, which gdb only accepts
// as d0-d15: it shows $s0-$s31 as halves of those (s2n the low word of dn),
// the same registers the core stacks and the firmware uses.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "gdbstub/target.h"

namespace gdbstub {

struct GdbRegister {
  std::string_view name;
  unsigned bits;  // 32, or 64 for a d register
  Register low;   // the machine's register; for d<n>, s<2n> (s<2n+1> is the high word)
};

// Indexed by gdb's register number.
std::span<const GdbRegister> gdb_registers();

std::string target_description_xml();
std::string memory_map_xml(const MemoryMap& map);

}  // namespace gdbstub
