// A target made of plain memory and a register file, which records what the
// stub asks of it. The packet tests, the session tests and a fuzzer use it.
#pragma once

#include <gdbstub/target.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <span>
#include <tuple>
#include <vector>

namespace gdbstub_test {

using gdbstub::Address;
using gdbstub::Register;
using gdbstub::WatchKind;

class FakeTarget : public gdbstub::Target {
 public:
  struct Region {
    Address start;
    std::vector<std::uint8_t> bytes;
  };

  // 64 KiB of "flash" at 0x08000000 counting up, 64 KiB of RAM at 0x20000000.
  FakeTarget() {
    Region flash{0x08000000u, std::vector<std::uint8_t>(0x10000)};
    for (std::size_t i = 0; i < flash.bytes.size(); ++i) flash.bytes[i] = static_cast<std::uint8_t>(i);
    regions.push_back(std::move(flash));
    regions.push_back({0x20000000u, std::vector<std::uint8_t>(0x10000, 0)});
    for (unsigned n = 0; n < 13; ++n) reg(static_cast<Register>(n)) = 0x1000u + n;
    reg(Register::sp) = reg(Register::msp) = 0x20010000u;
    reg(Register::lr) = 0xFFFFFFF9u;
    reg(Register::pc) = 0x08000188u;
    reg(Register::xpsr) = 0x01000000u;
    reg(gdbstub::s_register(0)) = 0x3FC00000u;  // 1.5f
    reg(gdbstub::s_register(1)) = 0x40000000u;  // 2.0f
    reg(Register::fpscr) = 0x03000000u;
  }

  std::uint32_t& reg(Register r) { return registers[static_cast<unsigned>(r)]; }

  std::uint32_t read_register(Register r) override { return reg(r); }
  void write_register(Register r, std::uint32_t value) override { reg(r) = value; }

  bool read_memory(Address address, std::span<std::uint8_t> out) override {
    const auto* bytes = find(address, out.size());
    if (bytes == nullptr) return false;
    std::memcpy(out.data(), bytes, out.size());
    return true;
  }
  bool write_memory(Address address, std::span<const std::uint8_t> data) override {
    auto* bytes = find(address, data.size());
    if (bytes == nullptr) return false;
    std::memcpy(bytes, data.data(), data.size());
    return true;
  }
  std::uint32_t word(Address address) {
    std::uint32_t w = 0;
    read_memory(address, std::span(reinterpret_cast<std::uint8_t*>(&w), 4));
    return w;
  }

  bool set_breakpoint(Address address) override {
    ++breakpoint_requests;
    return !refuse && breakpoints.insert(address).second;
  }
  void clear_breakpoint(Address address) override { breakpoints.erase(address); }
  bool set_watchpoint(Address address, std::uint32_t length, WatchKind kind) override {
    return !refuse && watchpoints.insert({address, length, kind}).second;
  }
  void clear_watchpoint(Address address, std::uint32_t length, WatchKind kind) override {
    watchpoints.erase({address, length, kind});
  }
  void reset() override {
    ++resets;
    reg(Register::pc) = 0x08000188u;
  }

  std::array<std::uint32_t, gdbstub::kRegisterCount> registers{};
  std::vector<Region> regions;
  std::set<Address> breakpoints;
  std::set<std::tuple<Address, std::uint32_t, WatchKind>> watchpoints;
  unsigned breakpoint_requests = 0;
  unsigned resets = 0;
  bool refuse = false;  // refuse every breakpoint and watchpoint

 private:
  std::uint8_t* find(Address address, std::size_t length) {
    for (Region& r : regions) {
      if (address >= r.start && address - r.start + length <= r.bytes.size()) return r.bytes.data() + (address - r.start);
    }
    return nullptr;
  }
};

}  // namespace gdbstub_test
