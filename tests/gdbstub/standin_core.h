// A stand-in for the machine: the image's bytes in flash, RAM, a few system
// registers, and a core that "executes" by walking instruction lengths
// through the reset handler, entering the tick handler every so many
// instructions with a real exception frame. Inside the handler it reads the
// watched variable (third instruction) and writes it back incremented
// (sixth), reporting a watchpoint after the access as the machine will, so breakpoints,
// watchpoints, steps and faults stop it as the machine's would.
#pragma once

#include <gdbstub/session.h>
#include <vboard/elf_image.h>

#include <optional>
#include <string>

#include "fake_target.h"

namespace gdbstub_test {

using gdbstub::StopEvent;
using gdbstub::StopReason;

class StandInCore : public FakeTarget {
 public:
  static constexpr Address kFlash = 0x08000000, kSram = 0x20000000, kCcm = 0x10000000, kScs = 0xE000E000;
  static constexpr Address kCfsr = 0xE000ED28, kHfsr = 0xE000ED2C;
  static constexpr unsigned kTickPeriod = 40;  // foreground instructions between ticks

  struct Options {
    std::string tick_handler = "TIM5_IRQHandler";
    std::string tick_variable = "K";
    unsigned fault_at_tick = 0;  // 0: never; n: the n-th tick raises a HardFault instead
    bool blank_flash = false;    // flash erased: gdb's load must bring the image
  };

  StandInCore(const vboard::ElfImage& image, Options options) : options_(std::move(options)) {
    regions.clear();
    regions.push_back({kFlash, std::vector<std::uint8_t>(1024 * 1024, 0xFF)});
    regions.push_back({kSram, std::vector<std::uint8_t>(128 * 1024, 0)});
    regions.push_back({kCcm, std::vector<std::uint8_t>(64 * 1024, 0)});
    regions.push_back({kScs, std::vector<std::uint8_t>(0x1000, 0)});
    if (!options_.blank_flash) {
      for (const vboard::Segment& s : image.segments()) write_memory(s.load_address, s.bytes);
    }
    foreground_ = image.symbol("Reset_Handler");
    handler_ = image.symbol(options_.tick_handler);
    variable_ = image.symbol(options_.tick_variable).address;
    reset();
  }

  static gdbstub::MemoryMap memory_map() {
    using K = gdbstub::MemoryRegion::Kind;
    return {{K::flash, kFlash, 0x10000, 0x4000}, {K::flash, kFlash + 0x10000, 0x10000, 0x10000},
            {K::flash, kFlash + 0x20000, 0xE0000, 0x20000}, {K::ram, kSram, 128 * 1024, 0},
            {K::ram, kCcm, 64 * 1024, 0}, {K::ram, kScs, 0x1000, 0}};
  }

  void reset() override {
    FakeTarget::reset();
    reg(Register::sp) = reg(Register::msp) = word(kFlash);
    reg(Register::pc) = word(kFlash + 4) & ~1u;
    reg(Register::lr) = 0xFFFFFFFF;
    reg(Register::xpsr) = 0x01000000;
    since_tick_ = ticks_ = 0;
    in_handler_ = false;
  }

  // One instruction. The breakpoint at the resume address is passed over, as
  // the first instruction after a resume does not stop where it started.
  std::optional<StopEvent> execute(bool first_after_resume) {
    const Address pc = reg(Register::pc);
    if (!first_after_resume && breakpoints.count(pc) != 0) return StopEvent::of(StopReason::breakpoint);
    if (!in_handler_ && ++since_tick_ == kTickPeriod) return enter_tick();
    const Address next = pc + instruction_length(pc);
    std::optional<StopEvent> stop;
    if (in_handler_) {
      const Address offset = pc - handler_.address;
      if (offset == first_instruction_offset(2)) stop = access(WatchKind::read);
      if (offset == first_instruction_offset(5)) {
        write_word(variable_, word(variable_) + 1);
        stop = access(WatchKind::write);
      }
    }
    reg(Register::pc) = next;
    if (in_handler_ && next >= handler_.address + handler_.size) return_from_tick();
    if (!in_handler_ && next >= foreground_.address + foreground_.size) reg(Register::pc) = foreground_.address;
    return stop;
  }

  unsigned ticks() const { return ticks_; }

 private:
  unsigned instruction_length(Address pc) {
    std::uint16_t half = 0;
    read_memory(pc, std::span(reinterpret_cast<std::uint8_t*>(&half), 2));
    return (half & 0xF800) >= 0xE800 ? 4 : 2;
  }
  // Where the handler's n-th instruction starts.
  Address first_instruction_offset(unsigned n) {
    Address at = handler_.address;
    for (unsigned i = 0; i < n; ++i) at += instruction_length(at);
    return at - handler_.address;
  }
  void write_word(Address address, std::uint32_t value) {
    write_memory(address, std::span(reinterpret_cast<const std::uint8_t*>(&value), 4));
  }
  std::optional<StopEvent> access(WatchKind kind) {
    for (const auto& [address, length, watched] : watchpoints) {
      if (variable_ + 4 > address && variable_ < address + length &&
          (watched == WatchKind::access || watched == kind)) {
        return StopEvent::watchpoint(variable_, kind);
      }
    }
    return std::nullopt;
  }

  // Exception entry as the core does it: eight words stacked, EXC_RETURN in lr.
  std::optional<StopEvent> enter_tick() {
    since_tick_ = 0;
    ++ticks_;
    const Address sp = reg(Register::sp) - 32;
    const Register stacked[] = {Register::r0, Register::r1, Register::r2, Register::r3,
                                Register::r12, Register::lr, Register::pc, Register::xpsr};
    for (unsigned i = 0; i < 8; ++i) write_word(sp + 4 * i, reg(stacked[i]));
    reg(Register::sp) = reg(Register::msp) = sp;
    reg(Register::lr) = 0xFFFFFFF9;
    in_handler_ = true;
    if (ticks_ == options_.fault_at_tick) {
      write_word(kCfsr, 0x00000100);  // IBUSERR
      write_word(kHfsr, 0x40000000);  // FORCED
      reg(Register::xpsr) = 0x01000003;
      reg(Register::pc) = word(kFlash + 12) & ~1u;
      return StopEvent::of(StopReason::hard_fault, "instruction bus error, escalated (CFSR 0x00000100, HFSR 0x40000000)");
    }
    reg(Register::xpsr) = 0x01000000 | 66;  // TIM5 is exception 16 + 50
    reg(Register::pc) = handler_.address;
    return std::nullopt;
  }
  void return_from_tick() {
    const Address sp = reg(Register::sp);
    const Register stacked[] = {Register::r0, Register::r1, Register::r2, Register::r3,
                                Register::r12, Register::lr, Register::pc, Register::xpsr};
    for (unsigned i = 0; i < 8; ++i) reg(stacked[i]) = word(sp + 4 * i);
    reg(Register::sp) = reg(Register::msp) = sp + 32;
    in_handler_ = false;
  }

  Options options_;
  vboard::Symbol foreground_, handler_;
  Address variable_ = 0;
  unsigned since_tick_ = 0, ticks_ = 0;
  bool in_handler_ = false;
};

// The machine's run loop, as the virtual board will have it: serve gdb at
// every stop, poll for Ctrl-C between slices. Ends on kill or detach, or
// after a bound on instructions run without a stop.
inline gdbstub::ResumeAction run_standin(gdbstub::Session& session, StandInCore& core) {
  using gdbstub::ResumeAction;
  ResumeAction next = session.on_halt(StopEvent::of(StopReason::halted));
  for (unsigned long executed = 0;;) {
    if (next == ResumeAction::kill || next == ResumeAction::detach) return next;
    if (next == ResumeAction::step || next == ResumeAction::range) {
      // A range step here is steps one at a time while the pc stays in the range.
      std::optional<StopEvent> stop = core.execute(true);
      while (!stop && next == ResumeAction::range && session.step_range().contains(core.reg(gdbstub::Register::pc)))
        stop = core.execute(false);
      next = session.on_halt(stop.value_or(StopEvent::of(StopReason::step)));
      continue;
    }
    std::optional<StopEvent> stop;
    for (unsigned i = 0; i < 1000 && !stop; ++i) stop = core.execute(i == 0 && executed == 0);
    executed += 1000;
    if (!stop && session.interrupt_requested()) stop = StopEvent::of(StopReason::interrupted);
    if (stop) {
      next = session.on_halt(*stop);
      executed = 0;
    } else if (executed > 200'000'000) {
      return ResumeAction::run;
    }
  }
}

}  // namespace gdbstub_test
