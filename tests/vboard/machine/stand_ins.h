// Stand-ins for what the machine's parts work with, for tests of the parts
// on their own and of a machine on a board that is not the STM32F407: a
// board with a memory map of the test's choosing, whose next event, core
// clock and FLASH->ACR the test sets, with the core's own system registers
// and a few registers of its own; and a core that keeps its registers and
// memory in plain containers.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "board/board_time.h"
#include "elf_writer.h"
#include "board/memory_map.h"
#include "board/nvic.h"
#include "board/peripheral.h"
#include "board/scb.h"
#include "board/systick.h"
#include "vboard/board.h"
#include "vboard/cpu.h"

namespace vboard_test {

namespace mm = board::memory_map;

// A map unlike the STM32F407's: 256 KiB of flash (and its alias at 0),
// 32 KiB of RAM at 0x30000000, and one peripheral window at 0x50000000.
inline const std::vector<mm::Region> kOtherMap{
    {"flash", 0x08000000u, 256u * 1024u, mm::Kind::flash},
    {"alias", 0x00000000u, 256u * 1024u, mm::Kind::flash_alias},
    {"RAM", 0x30000000u, 32u * 1024u, mm::Kind::sram},
    {"registers", 0x50000000u, 0x1000u, mm::Kind::peripherals},
};

class StandInBoard final : public vboard::Board {
 public:
  explicit StandInBoard(std::vector<mm::Region> map = kOtherMap) : map_(std::move(map)) {}

  std::span<const mm::Region> memory_map() const override { return map_; }
  std::uint32_t read(board::Address address, unsigned) override {
    const auto it = registers.find(address);
    if (it == registers.end()) throw board::BusError(address, fmt::format("nothing at 0x{:08X}", address));
    return it->second;
  }
  std::uint32_t peek(board::Address address, unsigned) const override {
    const auto it = registers.find(address);
    if (it == registers.end()) throw board::BusError(address, fmt::format("nothing at 0x{:08X}", address));
    return it->second;
  }
  bool write(board::Address address, std::uint32_t value, unsigned) override {
    if (registers.count(address) == 0) throw board::BusError(address, fmt::format("nothing at 0x{:08X}", address));
    registers[address] = value;
    return false;
  }
  const board::BoardTime& time() const override { return time_; }
  void advance(board::Cycles cycles) override {
    if (limit_at && time_.cycles().value + cycles.value > *limit_at) throw board::ModelLimit("the stand-in's limit");
    time_.advance(cycles, clock);
  }
  board::Cycles cycles_to_next_event() const override {
    if (!next_event) return board::Cycles{std::numeric_limits<std::uint64_t>::max()};
    return board::Cycles{*next_event > time_.cycles().value ? *next_event - time_.cycles().value : 0};
  }
  board::Hertz core_clock() const override { return clock; }
  std::uint32_t flash_acr() const override { return acr; }
  std::optional<board::Hertz> apb_clock(board::Address address) const override {
    for (const mm::Region& r : map_)
      if (r.kind == mm::Kind::peripherals && r.contains(address)) return apb;
    return std::nullopt;
  }
  // The core clock and the bus clock side by side (each under 2^32 Hz here).
  std::uint64_t clock_setup() const override { return clock.value << 32 | (apb ? apb->value : 0); }
  vboard::CoreSystem core_system() override { return {nvic, scb, systick}; }
  void reset() override { ++resets; }
  bool take_reset_request() override { return false; }

  std::optional<std::uint64_t> next_event;  // the board cycle of the next event, if one will come
  board::Hertz clock{16'000'000};
  std::uint32_t acr = 0;
  std::optional<board::Hertz> apb;  // the clock of the bus the peripheral windows are on, if one
  std::optional<std::uint64_t> limit_at;  // board time cannot pass this cycle
  std::map<board::Address, std::uint32_t> registers;  // what the peripheral windows answer
  unsigned resets = 0;
  board::Nvic nvic;
  board::Scb scb;
  board::SysTick systick;

 private:
  std::vector<mm::Region> map_;
  board::BoardTime time_;
};

// Registers in an array, memory byte by byte; it runs nothing.
class StandInCpu final : public vboard::Cpu {
 public:
  void map_memory(vboard::Address, std::span<std::uint8_t>, unsigned) override {}
  void map_mmio(vboard::Address, std::uint32_t) override {}
  std::uint32_t reg(vboard::Reg r) const override { return regs_[static_cast<unsigned>(r)]; }
  void set_reg(vboard::Reg r, std::uint32_t value) override { regs_[static_cast<unsigned>(r)] = value; }
  void read_regs(std::span<const vboard::Reg> regs, std::span<std::uint32_t> values) const override {
    for (std::size_t i = 0; i < regs.size(); ++i) values[i] = reg(regs[i]);
  }
  void write_regs(std::span<const vboard::Reg> regs, std::span<const std::uint32_t> values) override {
    for (std::size_t i = 0; i < regs.size(); ++i) set_reg(regs[i], values[i]);
  }
  void refresh_mode() override {}
  void read(vboard::Address address, std::span<std::uint8_t> out) const override {
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto it = memory_.find(address + static_cast<vboard::Address>(i));
      out[i] = it == memory_.end() ? 0 : it->second;
    }
  }
  void write(vboard::Address address, std::span<const std::uint8_t> data) override {
    for (std::size_t i = 0; i < data.size(); ++i) memory_[address + static_cast<vboard::Address>(i)] = data[i];
  }
  vboard::StopInfo run() override { return {}; }
  void stop() override { ++stops; }
  void watch_instruction(vboard::Address, bool) override {}
  void watch_every_instruction(bool) override {}
  void watch_memory(vboard::Address, std::uint32_t, unsigned, bool) override {}
  void code_changed(vboard::Address, std::uint32_t) override {}

  unsigned stops = 0;

 private:
  std::array<std::uint32_t, static_cast<unsigned>(vboard::Reg::s0) + 32> regs_{};
  std::map<vboard::Address, std::uint8_t> memory_;
};

// An image for kOtherMap: it copies the register at 0x50000010 to the one at
// 0x50000014 (the store at 0x0800000C), then waits in "b ." at 0x0800000E.
inline void write_copying_image(const std::filesystem::path& file) {
  write_arm_elf(file, {{0x08000000u, words({0x30008000u, 0x08000009u,  // SP, the reset vector
                                            0x68014801u,                // ldr r0, [pc, #4]; ldr r1, [r0]
                                            0xE7FE6041u,                // str r1, [r0, #4]; b .
                                            0x50000010u})}});
}

}  // namespace vboard_test
