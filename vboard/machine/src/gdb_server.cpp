#include "vboard/gdb_server.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

namespace vboard {

namespace mm = board::memory_map;
using gdbstub::MemoryRegion;
using gdbstub::Register;
using gdbstub::StopEvent;
using gdbstub::StopReason;

namespace {

Reg machine_register(Register r) {
  const auto n = static_cast<unsigned>(r);
  if (n <= static_cast<unsigned>(Register::pc)) return r_reg(n);
  if (n >= static_cast<unsigned>(Register::s0) && r != Register::fpscr) return s_reg(n - static_cast<unsigned>(Register::s0));
  switch (r) {
    case Register::xpsr: return Reg::xpsr;
    case Register::msp: return Reg::msp;
    case Register::psp: return Reg::psp;
    case Register::primask: return Reg::primask;
    case Register::basepri: return Reg::basepri;
    case Register::faultmask: return Reg::faultmask;
    case Register::control: return Reg::control;
    default: return Reg::fpscr;
  }
}

WatchAccess access_of(gdbstub::WatchKind kind) {
  switch (kind) {
    case gdbstub::WatchKind::write: return WatchAccess::write;
    case gdbstub::WatchKind::read: return WatchAccess::read;
    case gdbstub::WatchKind::access: break;
  }
  return WatchAccess::any;
}

// The stub names the kind of stop itself.
std::string without_prefix(const std::string& detail, std::string_view prefix) {
  return detail.compare(0, prefix.size(), prefix) == 0 ? detail.substr(prefix.size()) : detail;
}

StopEvent stop_event(const Halt& halt) {
  switch (halt.reason) {
    case HaltReason::waiting: return StopEvent::of(StopReason::halted);
    case HaltReason::interrupted: return StopEvent::of(StopReason::interrupted);
    case HaltReason::breakpoint: return StopEvent::of(StopReason::breakpoint);
    case HaltReason::step: return StopEvent::of(StopReason::step);
    case HaltReason::watchpoint:
      return StopEvent::watchpoint(halt.data_address, halt.write ? gdbstub::WatchKind::write : gdbstub::WatchKind::read);
    case HaltReason::bus_fault: return StopEvent::bus_fault(halt.data_address, without_prefix(halt.detail, "bus fault: "));
    case HaltReason::hard_fault: return StopEvent::of(StopReason::hard_fault, halt.detail);
    case HaltReason::lockup: return StopEvent::of(StopReason::lockup, without_prefix(halt.detail, "lockup: "));
    case HaltReason::stuck: break;
  }
  return StopEvent::of(StopReason::halted, halt.detail);  // SIGTRAP with the machine's report
}

bool is_fault(HaltReason r) {
  return r == HaltReason::bus_fault || r == HaltReason::hard_fault || r == HaltReason::lockup ||
         r == HaltReason::stuck;
}

}  // namespace

gdbstub::MemoryMap GdbServer::memory_map(std::span<const mm::Region> regions, std::span<const Board::SectorRun> sectors) {
  gdbstub::MemoryMap map;
  for (const mm::Region& r : regions) {
    switch (r.kind) {
      case mm::Kind::flash: {
        std::uint32_t at = 0;
        for (const Board::SectorRun& run : sectors) {
          const std::uint32_t bytes = std::min<std::uint64_t>(std::uint64_t{run.count} * run.bytes, r.size - at);
          if (bytes == 0) break;
          map.push_back({MemoryRegion::Kind::flash, r.base + at, bytes, run.bytes});
          at += bytes;
        }
        if (at < r.size) map.push_back({MemoryRegion::Kind::flash, r.base + at, r.size - at, r.size - at});
        break;
      }
      case mm::Kind::flash_alias: map.push_back({MemoryRegion::Kind::rom, r.base, r.size, 0}); break;
      default: map.push_back({MemoryRegion::Kind::ram, r.base, r.size, 0}); break;
    }
  }
  std::sort(map.begin(), map.end(), [](const MemoryRegion& a, const MemoryRegion& b) { return a.start < b.start; });
  return map;
}

GdbServer::GdbServer(Machine& machine, std::uint16_t port, gdbstub::Monitor commands, int wake_fd)
    : machine_(machine),
      debugger_(machine.debugger()),
      session_(*this, gdbstub::SessionOptions{port,
                                              memory_map(machine.board().memory_map(), machine.board().flash_sectors()),
                                              std::move(commands), std::nullopt, wake_fd}) {}

std::uint32_t GdbServer::read_register(Register r) {
  const std::uint32_t value = debugger_.read_register(machine_register(r));
  return r == Register::pc ? value & ~1u : value;
}

void GdbServer::write_register(Register r, std::uint32_t value) {
  debugger_.write_register(machine_register(r), value);
}

bool GdbServer::read_memory(gdbstub::Address address, std::span<std::uint8_t> out) {
  return debugger_.read_memory(address, out);
}

bool GdbServer::write_memory(gdbstub::Address address, std::span<const std::uint8_t> data) {
  return debugger_.write_memory(address, data);
}

bool GdbServer::set_breakpoint(gdbstub::Address address) { return debugger_.set_breakpoint(address); }
void GdbServer::clear_breakpoint(gdbstub::Address address) { debugger_.clear_breakpoint(address); }

bool GdbServer::set_watchpoint(gdbstub::Address address, std::uint32_t length, gdbstub::WatchKind kind) {
  return debugger_.set_watchpoint(address, length, access_of(kind));
}

void GdbServer::clear_watchpoint(gdbstub::Address address, std::uint32_t length, gdbstub::WatchKind kind) {
  debugger_.clear_watchpoint(address, length, access_of(kind));
}

void GdbServer::reset() { machine_.reset(); }

DebugResume GdbServer::halted(const Halt& halt) {
  if (!session_.connected() && is_fault(halt.reason)) {
    // With a debugger asked for, a crashed firmware waits for someone to look at it.
    fmt::print(stderr, "tonelock-vboard: {}\ntonelock-vboard: the core is halted; gdb can attach on 127.0.0.1:{}\n",
               halt.detail, port());
    std::fflush(stderr);
  }
  switch (session_.on_halt(stop_event(halt))) {
    case gdbstub::ResumeAction::run: return DebugResume::run;
    case gdbstub::ResumeAction::step: return DebugResume::step;
    case gdbstub::ResumeAction::range: return DebugResume::range;
    case gdbstub::ResumeAction::kill: return DebugResume::end;
    case gdbstub::ResumeAction::detach: break;
  }
  return DebugResume::detach;
}

}  // namespace vboard
