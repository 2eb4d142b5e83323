// The gdb stub's protocol engine fed what a broken or hostile gdb might send.
//
// The input is the byte stream from gdb, as gdb sends it: a saved session is
// a seed. Every "$payload#xy" whose x and y are hex digits gets the right
// checksum first, so that mutations reach the packet handlers rather than
// stop at the checksum; any other pair after '#' is left as it is.
//
// The stream is delivered one packet at a time (with the bytes before it).
// A packet that resumes the core leaves it running while the next piece
// arrives (packets wait, Ctrl-C counts); then the core stops, for a reason
// picked by the bytes of the resuming piece. Kill and detach end the
// connection and the next bytes come from a new gdb. Whatever the stub sends
// must be well framed: acks and "$payload#xy" with the right checksum, no
// '*' that gdb would take for run-length encoding, no payload longer than the
// PacketSize it announces.
#include <gdbstub/packet.h>
#include <gdbstub/protocol.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_target.h"
#include "fuzz_support.h"

namespace {

using gdbstub::StopEvent;
using gdbstub::StopReason;
using gdbstub::WatchKind;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The input with its checksums made right, cut after each packet.
std::vector<std::string> pieces(std::string stream) {
  std::vector<std::string> out;
  std::size_t piece_start = 0;
  for (std::size_t at = stream.find('$'); at != std::string::npos; at = stream.find('$', at)) {
    const std::size_t end = stream.find_first_of("#$", at + 1);
    // Cut short by another '$' (the stub drops it) or by the end of the input.
    if (end == std::string::npos || stream[end] == '$' || end + 2 >= stream.size()) {
      at = end;
      continue;
    }
    if (is_hex(stream[end + 1]) && is_hex(stream[end + 2])) {
      const std::string framed = gdbstub::frame(std::string_view(stream).substr(at + 1, end - at - 1));
      stream.replace(end + 1, 2, framed.substr(framed.size() - 2));
    }
    at = end + 3;
    out.push_back(stream.substr(piece_start, at - piece_start));
    piece_start = at;
  }
  if (piece_start < stream.size()) out.push_back(stream.substr(piece_start));
  return out;
}

// Why the core stops after running: addresses inside the fake target's
// memories, so watchpoints and breakpoints can match.
const std::array<StopEvent, 9> kStops{{
    StopEvent::of(StopReason::step),
    StopEvent::of(StopReason::breakpoint),
    StopEvent::watchpoint(0x20000000u, WatchKind::write),
    StopEvent::watchpoint(0x20000004u, WatchKind::read),
    StopEvent::bus_fault(0x40000000u, "bus fault: read of 0x40000000 nobody answers"),
    StopEvent::of(StopReason::hard_fault, "HardFault: undefined instruction at 0x08000188"),
    StopEvent::of(StopReason::lockup, "lockup"),
    StopEvent::of(StopReason::halted),
    StopEvent::of(StopReason::interrupted),
}};

// Everything the stub sends: '+', '-' and well-formed packets.
void check_framing(std::string_view out) {
  for (std::size_t at = 0; at < out.size();) {
    if (out[at] == '+' || out[at] == '-') {
      ++at;
      continue;
    }
    fuzz::check(out[at] == '$', "the stub sent a byte outside a packet");
    const std::size_t hash = out.find('#', at);
    fuzz::check(hash != std::string_view::npos && hash + 2 < out.size(), "the stub sent a packet without its checksum");
    const std::string_view payload = out.substr(at + 1, hash - at - 1);
    fuzz::check(payload.find('$') == std::string_view::npos, "a '$' inside a packet the stub sent");
    // gdb reads '*' as run-length encoding: a reply carries it only escaped.
    fuzz::check(payload.find('*') == std::string_view::npos, "an unescaped '*' in a packet the stub sent");
    fuzz::check(payload.size() <= gdbstub::kMaxPayload, "the stub sent a packet longer than its PacketSize");
    fuzz::check(out.substr(at, hash + 3 - at) == gdbstub::frame(payload), "the stub sent a wrong checksum");
    at = hash + 3;
  }
}

gdbstub::Monitor tool_commands() {
  gdbstub::Monitor m;
  m.add("echo", "echo WORDS", "print the words", [](std::string_view words) {
    return words.empty() ? gdbstub::MonitorReply::error("echo: nothing to say\n")
                         : gdbstub::MonitorReply{true, std::string(words) + "\n"};
  });
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One target, set back to its first state for each input: filling fresh
  // memory costs more than the rest of a run.
  static const gdbstub_test::FakeTarget pristine;
  static gdbstub_test::FakeTarget target;
  target = pristine;
  const gdbstub::MemoryMap map{{gdbstub::MemoryRegion::Kind::flash, 0x08000000u, 0x10000u, 0x4000u},
                               {gdbstub::MemoryRegion::Kind::ram, 0x20000000u, 0x10000u, 0}};
  gdbstub::Protocol protocol(target, map, tool_commands());
  protocol.stopped(StopEvent::of(StopReason::halted));  // gdb attaches to a halted core
  check_framing(protocol.take_output());

  std::optional<StopEvent> pending;  // the core runs and will stop with this
  for (const std::string& piece : pieces(std::string(reinterpret_cast<const char*>(data), size))) {
    protocol.receive(piece);
    check_framing(protocol.take_output());
    if (pending) {
      protocol.stopped(protocol.take_interrupt() ? StopEvent::of(StopReason::interrupted) : *pending);
      check_framing(protocol.take_output());
      pending.reset();
    }
    while (const auto action = protocol.take_resume()) {
      if (*action == gdbstub::ResumeAction::run || *action == gdbstub::ResumeAction::step ||
          *action == gdbstub::ResumeAction::range) {
        pending = kStops[gdbstub::checksum(piece) % kStops.size()];
        break;
      }
      // Kill or detach: gdb has gone; a new one finds the core halted.
      protocol.disconnected();
      protocol.stopped(StopEvent::of(StopReason::interrupted));
      check_framing(protocol.take_output());
    }
  }
  return 0;
}
