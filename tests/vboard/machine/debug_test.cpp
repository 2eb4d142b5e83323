// The machine under a debugger, on a small loop with a timer interrupt
// (images/debug.S): halts leave the run as it would have been without them,
// breakpoints and steps never stop inside an IT block, watchpoints see
// memory and peripherals, a fault halts the core instead of ending the run,
// and what a debugger writes takes effect.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "stand_ins.h"
#include "vboard/elf_image.h"
#include "vboard/machine.h"
#include "vboard/stm32f407_board.h"

namespace {

namespace fs = std::filesystem;
using vboard::Address;
using vboard::DebugResume;
using vboard::Halt;
using vboard::HaltReason;
using vboard::Machine;
using vboard::Reg;
using vboard::Timing;
using vboard::WatchAccess;

std::optional<vboard::ElfImage> load(const char* name) {
  const fs::path file = fs::path(TONELOCK_VBOARD_IMAGES) / fmt::format("{}.elf", name);
  if (!fs::exists(file)) return std::nullopt;
  return vboard::ElfImage::load(file);
}

struct Seen {
  Halt halt;
  Address pc;
};

// A debugger that answers each halt with what the test's function says.
class ScriptedDebugger : public vboard::DebugHook {
 public:
  using Answer = std::function<DebugResume(Machine&, const Seen&, std::size_t n)>;
  ScriptedDebugger(Machine& machine, Answer answer) : machine_(machine), answer_(std::move(answer)) {}

  DebugResume halted(const Halt& halt) override {
    seen.push_back({halt, machine_.debugger().read_register(Reg::pc)});
    return answer_(machine_, seen.back(), seen.size() - 1);
  }
  bool interrupt_requested() override { return interrupt_after && ++polls == *interrupt_after; }
  vboard::StepRange step_range() const override { return range; }

  std::vector<Seen> seen;
  vboard::StepRange range;  // where DebugResume::range steps
  std::optional<unsigned> interrupt_after;  // the poll that asks for a halt
  unsigned polls = 0;

 private:
  Machine& machine_;
  Answer answer_;
};

// Everything the run leaves that a halt could disturb.
struct Outcome {
  std::uint64_t cycles, instructions;
  std::uint32_t counter, ticks, pc, r0, r1, odr;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << fmt::format("cycles {} instructions {} counter {} ticks {} pc {:#x} r0 {} r1 {} odr {}", o.cycles,
                     o.instructions, o.counter, o.ticks, o.pc, o.r0, o.r1, o.odr);
}

Outcome outcome_of(Machine& m, const vboard::ElfImage& image, vboard::Stm32f407Board& board) {
  const vboard::Debugger& d = m.debugger();
  return {m.cycles(), m.instructions(), *m.peek(image.symbol("counter").address, 4),
          *m.peek(image.symbol("ticks").address, 4), d.read_register(Reg::pc), d.read_register(Reg::r0),
          d.read_register(Reg::r1), board.chip().gpioe.odr()};
}

constexpr vboard::Seconds kRun = 0.002L;  // 32,000 cycles at 16 MHz: 320 timer interrupts

struct HaltScript {
  const char* name;
  // Sets the debugger up before the run; then each halt gets `action` until `halts` are seen, then detach.
  std::function<void(Machine&, const vboard::ElfImage&)> setup;
  std::function<DebugResume(Machine&, const vboard::ElfImage&, std::size_t)> action;
  std::size_t halts;
  // Where DebugResume::range steps.
  std::function<vboard::StepRange(const vboard::ElfImage&)> range = [](const vboard::ElfImage&) { return vboard::StepRange{}; };
};

void PrintTo(const HaltScript& s, std::ostream* os) { *os << s.name; }

class HaltsAreInvisible : public ::testing::TestWithParam<std::tuple<HaltScript, Timing>> {};

TEST_P(HaltsAreInvisible, TheRunEndsAsWithoutThem) {
  const auto& [script, timing] = GetParam();
  const auto image = load("debug");
  if (!image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";

  vboard::Stm32f407Board plain_board;
  Machine plain(plain_board, *image, {timing, true});
  ASSERT_EQ(plain.run(kRun).outcome, vboard::Outcome::completed);

  vboard::Stm32f407Board board;
  Machine machine(board, *image, {timing, true});
  ScriptedDebugger debugger(machine, [&](Machine& m, const Seen&, std::size_t n) {
    return n + 1 < script.halts ? script.action(m, *image, n) : DebugResume::detach;
  });
  debugger.range = script.range(*image);
  machine.attach_debugger(debugger, true);
  script.setup(machine, *image);
  const auto result = machine.run(kRun);
  ASSERT_EQ(result.outcome, vboard::Outcome::completed) << result.report;
  ASSERT_EQ(debugger.seen.size(), script.halts);
  EXPECT_EQ(outcome_of(machine, *image, board), outcome_of(plain, *image, plain_board));
}

Address at(const vboard::ElfImage& image, const char* name) { return image.symbol(name).address; }

const HaltScript kHaltScripts[] = {
    {"breakpoint_at_block_start",
     [](Machine& m, const vboard::ElfImage& i) { m.debugger().set_breakpoint(at(i, "loop")); },
     [](Machine&, const vboard::ElfImage&, std::size_t) { return DebugResume::run; }, 40},
    {"breakpoint_inside_block",
     [](Machine& m, const vboard::ElfImage& i) { m.debugger().set_breakpoint(at(i, "count_store")); },
     [](Machine&, const vboard::ElfImage&, std::size_t) { return DebugResume::run; }, 40},
    {"breakpoint_in_handler",
     [](Machine& m, const vboard::ElfImage& i) { m.debugger().set_breakpoint(at(i, "TIM5_IRQHandler") + 2); },
     [](Machine&, const vboard::ElfImage&, std::size_t) { return DebugResume::run; }, 40},
    // As gdb steps over a breakpoint: take it away, step, put it back, continue.
    {"step_over_breakpoint",
     [](Machine& m, const vboard::ElfImage& i) { m.debugger().set_breakpoint(at(i, "count_store")); },
     [](Machine& m, const vboard::ElfImage& i, std::size_t n) {
       if (n % 2 == 0) {
         m.debugger().clear_breakpoint(at(i, "count_store"));
         return DebugResume::step;
       }
       m.debugger().set_breakpoint(at(i, "count_store"));
       return DebugResume::run;
     },
     40},
    {"steps", [](Machine&, const vboard::ElfImage&) {},
     [](Machine&, const vboard::ElfImage&, std::size_t) { return DebugResume::step; }, 300},
    {"write_watch",
     [](Machine& m, const vboard::ElfImage& i) {
       m.debugger().set_watchpoint(at(i, "counter"), 4, WatchAccess::write);
     },
     [](Machine&, const vboard::ElfImage&, std::size_t) { return DebugResume::run; }, 40},
    {"access_watch_and_steps",
     [](Machine& m, const vboard::ElfImage& i) { m.debugger().set_watchpoint(at(i, "ticks"), 4, WatchAccess::any); },
     [](Machine&, const vboard::ElfImage&, std::size_t n) { return n % 3 == 0 ? DebugResume::run : DebugResume::step; },
     60},
    // The engine stops after an IT block, whatever asked for a stop inside it.
    {"watch_inside_an_it_block",
     [](Machine& m, const vboard::ElfImage& i) { m.debugger().set_watchpoint(at(i, "seen"), 4, WatchAccess::write); },
     [](Machine&, const vboard::ElfImage&, std::size_t) { return DebugResume::run; }, 40},
    // A halt at a block boundary while an instruction hook exists elsewhere.
    {"watch_with_a_breakpoint_elsewhere",
     [](Machine& m, const vboard::ElfImage& i) {
       m.debugger().set_watchpoint(at(i, "counter"), 4, WatchAccess::write);
       m.debugger().set_breakpoint(at(i, "TIM5_IRQHandler") + 2);
     },
     [](Machine&, const vboard::ElfImage&, std::size_t) { return DebugResume::run; }, 60},
    {"peripheral_watch",
     [](Machine& m, const vboard::ElfImage&) { m.debugger().set_watchpoint(0x40021014, 4, WatchAccess::write); },
     [](Machine&, const vboard::ElfImage&, std::size_t) { return DebugResume::run; }, 40},
    // Range steps over the loop and out of it into the tick, and the steps gdb makes between them.
    {"range_steps", [](Machine&, const vboard::ElfImage&) {},
     [](Machine&, const vboard::ElfImage&, std::size_t n) { return n % 4 == 3 ? DebugResume::step : DebugResume::range; },
     80,
     [](const vboard::ElfImage& i) { return vboard::StepRange{i.symbol("loop").address, i.symbol("after_it_store").address + 2, {}}; }},
};

INSTANTIATE_TEST_SUITE_P(Scripts, HaltsAreInvisible,
                         ::testing::Combine(::testing::ValuesIn(kHaltScripts),
                                            ::testing::Values(Timing::instruction, Timing::cortex_m4)),
                         [](const auto& info) {
                           return fmt::format("{}_{}", std::get<0>(info.param).name,
                                              std::get<1>(info.param) == Timing::instruction ? "instruction"
                                                                                             : "cortex_m4");
                         });

// Runs the debug image (or a variant) with a debugger that answers every halt
// with `answer`, for at most kRun.
struct Session {
  explicit Session(const char* name, ScriptedDebugger::Answer answer,
                   Machine::Options options = Machine::Options{Timing::instruction, true})
      : image(load(name)) {
    if (!image) return;
    machine.emplace(board, *image, options);
    debugger.emplace(*machine, std::move(answer));
    machine->attach_debugger(*debugger, true);
  }
  Address symbol(const char* name) const { return image->symbol(name).address; }

  std::optional<vboard::ElfImage> image;
  vboard::Stm32f407Board board;
  std::optional<Machine> machine;
  std::optional<ScriptedDebugger> debugger;
};

DebugResume run_then_end(Machine&, const Seen&, std::size_t n) { return n < 3 ? DebugResume::run : DebugResume::end; }

TEST(ItBlocks, ABreakpointInsideOneHaltsBeforeItsItInstruction) {
  Session s("debug", run_then_end);
  if (!s.image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  ASSERT_TRUE(s.machine->debugger().set_breakpoint(s.symbol("in_it")));
  s.machine->run(kRun);
  ASSERT_GE(s.debugger->seen.size(), 2u);
  EXPECT_EQ(s.debugger->seen[1].halt.reason, HaltReason::breakpoint);
  EXPECT_EQ(s.debugger->seen[1].pc, s.symbol("it_block"));
}

TEST(ItBlocks, WithoutAFunctionToTellFromABreakpointInsideOneHaltsAfterItsBlock) {
  Session s("debug_sizeless", run_then_end);
  if (!s.image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  ASSERT_TRUE(s.machine->debugger().set_breakpoint(s.symbol("in_it")));
  s.machine->run(kRun);
  ASSERT_GE(s.debugger->seen.size(), 2u);
  EXPECT_EQ(s.debugger->seen[1].halt.reason, HaltReason::breakpoint);
  EXPECT_NE(s.debugger->seen[1].pc, s.symbol("in_it"));
  EXPECT_NE(s.debugger->seen[1].pc, s.symbol("in_it") + 2);
}

TEST(ItBlocks, AStepTakesTheWholeBlock) {
  // Halt before the IT instruction, then step: the next halt is after both conditional moves.
  Session s("debug", [](Machine& m, const Seen& seen, std::size_t n) {
    if (n == 0) return DebugResume::run;
    if (n == 1) {
      m.debugger().clear_breakpoint(seen.pc);
      return DebugResume::step;
    }
    return DebugResume::end;
  });
  if (!s.image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  s.machine->debugger().set_breakpoint(s.symbol("it_block"));
  s.machine->run(kRun);
  ASSERT_EQ(s.debugger->seen.size(), 3u);
  EXPECT_EQ(s.debugger->seen[1].pc, s.symbol("it_block"));
  EXPECT_EQ(s.debugger->seen[2].halt.reason, HaltReason::step);
  EXPECT_EQ(s.debugger->seen[2].pc, s.symbol("after_it"));
}

// A range step runs while the core stays in its range and halts (as a step
// does) before the first instruction outside it: the code after it, a branch
// out, an exception's handler; a breakpoint or watchpoint inside the range
// halts it first, and a start outside the range is one step.
struct RangeCase {
  const char* name;
  const char* from;                 // the range, [from, to + to_offset)
  const char* to;
  Address to_offset;
  std::function<void(Machine&, const vboard::ElfImage&)> setup;
  HaltReason reason;
  const char* halts_at;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class RangeSteps : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeSteps, HaltWhereThePcLeavesTheRange) {
  const RangeCase& c = GetParam();
  // Halt first at the loop, then one range step from there.
  Session s("debug", [&](Machine& m, const Seen& seen, std::size_t n) {
    if (n == 1) {
      m.debugger().clear_breakpoint(seen.pc);
      c.setup(m, m.image());
      return DebugResume::range;
    }
    return n == 0 ? DebugResume::run : DebugResume::end;
  });
  if (!s.image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  s.debugger->range = {s.symbol(c.from), s.symbol(c.to) + c.to_offset, {}};
  s.machine->debugger().set_breakpoint(s.symbol("loop"));
  s.machine->run(kRun);
  ASSERT_EQ(s.debugger->seen.size(), 3u);
  EXPECT_EQ(s.debugger->seen[2].halt.reason, c.reason);
  EXPECT_EQ(s.debugger->seen[2].pc, s.symbol(c.halts_at));
}

void nothing(Machine&, const vboard::ElfImage&) {}

INSTANTIATE_TEST_SUITE_P(
    Ranges, RangeSteps,
    ::testing::Values(
        RangeCase{"falls_out_of_its_end_inside_a_block", "loop", "after_odr_store", 0, nothing, HaltReason::step,
                  "after_odr_store"},
        RangeCase{"runs_its_loop_until_the_tick", "loop", "after_it_store", 2, nothing, HaltReason::step,
                  "TIM5_IRQHandler"},
        RangeCase{"stops_at_a_breakpoint_inside", "loop", "after_it_store", 2,
                  [](Machine& m, const vboard::ElfImage& i) { m.debugger().set_breakpoint(i.symbol("after_it").address); },
                  HaltReason::breakpoint, "after_it"},
        RangeCase{"stops_at_a_watchpoint_inside", "loop", "after_it_store", 2,
                  [](Machine& m, const vboard::ElfImage& i) {
                    m.debugger().set_watchpoint(i.symbol("counter").address, 4, WatchAccess::write);
                  },
                  HaltReason::watchpoint, "after_count_store"},
        RangeCase{"from_outside_is_one_step", "after_load", "after_it_store", 0, nothing, HaltReason::step,
                  "after_load"}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls from the range to a function it steps over run to their return, and
// the range step goes on from there: it ends where the loop does, having run
// every call, unless a breakpoint inside the function comes first. Without
// the function named, the step ends at its entry.
TEST(RangeSteps, StepOverCallsOfTheFunctionsNamed) {
  struct Case {
    const char* name;
    bool step_over;
    const char* breakpoint;  // inside the function, or none
    HaltReason reason;
    const char* halts_at;
    std::uint32_t calls;
  } cases[] = {
      {"runs_each_call_to_its_return", true, nullptr, HaltReason::step, "loop_end", 50},
      {"a_breakpoint_in_the_call_halts", true, "in_count", HaltReason::breakpoint, "in_count", 0},
      {"without_it_halts_at_the_call", false, nullptr, HaltReason::step, "count", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t calls_before = 0;  // RAM is not cleared: the calls are counted from the halt
    Session s("calls", [&](Machine& m, const Seen& seen, std::size_t n) {
      if (n == 1) {
        calls_before = *m.peek(m.image().symbol("calls").address, 4);
        m.debugger().clear_breakpoint(seen.pc);
        if (c.breakpoint) m.debugger().set_breakpoint(m.image().symbol(c.breakpoint).address);
        return DebugResume::range;
      }
      return n == 0 ? DebugResume::run : DebugResume::end;
    });
    if (!s.image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
    s.debugger->range = {s.symbol("loop"), s.symbol("loop_end"), {}};
    if (c.step_over) s.debugger->range.step_over = {s.symbol("count")};
    s.machine->debugger().set_breakpoint(s.symbol("loop"));
    s.machine->run(kRun);
    ASSERT_EQ(s.debugger->seen.size(), 3u);
    EXPECT_EQ(s.debugger->seen[2].halt.reason, c.reason);
    EXPECT_EQ(s.debugger->seen[2].pc, s.symbol(c.halts_at));
    EXPECT_EQ(*s.machine->peek(s.symbol("calls"), 4) - calls_before, c.calls);
  }
}

// A counted busy wait inside the range is fast-forwarded as in a run, and
// the run then ends as without the debugger; the step ends where the wait does.
TEST(RangeSteps, FastForwardABusyWaitInsideTheRange) {
  const auto image = load("wait_1");
  if (!image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  constexpr vboard::Seconds kWait = 0.5L;
  vboard::Stm32f407Board plain_board;
  Machine plain(plain_board, *image, {Timing::instruction, true});
  ASSERT_EQ(plain.run(kWait).outcome, vboard::Outcome::completed);
  const Address end = plain.debugger().read_register(Reg::pc);  // the "b ." after the wait

  vboard::Stm32f407Board board;
  Machine machine(board, *image, {Timing::instruction, true});
  ScriptedDebugger debugger(machine, [](Machine&, const Seen&, std::size_t n) {
    return n == 0 ? DebugResume::range : DebugResume::detach;
  });
  debugger.range = {image->symbol("Reset_Handler").address, end, {}};
  machine.attach_debugger(debugger, true);
  ASSERT_EQ(machine.run(kWait).outcome, vboard::Outcome::completed);
  ASSERT_EQ(debugger.seen.size(), 2u);
  EXPECT_EQ(debugger.seen[1].halt.reason, HaltReason::step);
  EXPECT_EQ(debugger.seen[1].pc, end);
  EXPECT_GT(machine.fast_forwarded_passes(), 1000u);
  EXPECT_EQ(machine.fast_forwarded_passes(), plain.fast_forwarded_passes());
  EXPECT_EQ(machine.cycles(), plain.cycles());
  EXPECT_EQ(machine.instructions(), plain.instructions());
}

struct WatchCase {
  const char* name;
  const char* symbol;  // nullptr: GPIOE's ODR
  WatchAccess kind;
  bool write;            // the access the first halt reports
  const char* halts_at;  // right after the accessing instruction, or after its IT block
};

class Watchpoints : public ::testing::TestWithParam<WatchCase> {};

TEST_P(Watchpoints, ReportTheAccessAndHaltRightAfterIt) {
  const WatchCase& c = GetParam();
  Session s("debug", run_then_end);
  if (!s.image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  const Address address = c.symbol ? s.symbol(c.symbol) : 0x40021014u;
  ASSERT_TRUE(s.machine->debugger().set_watchpoint(address, 4, c.kind));
  s.machine->run(kRun);
  ASSERT_GE(s.debugger->seen.size(), 2u);
  const Seen& first = s.debugger->seen[1];
  EXPECT_EQ(first.halt.reason, HaltReason::watchpoint);
  EXPECT_EQ(first.halt.data_address, address);
  EXPECT_EQ(first.halt.write, c.write);
  EXPECT_EQ(first.pc, s.symbol(c.halts_at));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Watchpoints,
                         ::testing::Values(WatchCase{"write", "counter", WatchAccess::write, true, "after_count_store"},
                                           WatchCase{"read", "counter", WatchAccess::read, false, "after_load"},
                                           WatchCase{"any_sees_the_read_first", "counter", WatchAccess::any, false, "after_load"},
                                           WatchCase{"peripheral_write", nullptr, WatchAccess::write, true, "after_odr_store"},
                                           WatchCase{"inside_an_it_block", "seen", WatchAccess::write, true, "after_it_store"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The engine stops sending stores through its slow path (where memory hooks
// are called) once a page has been written: a watchpoint set after the loop
// has run a while must still see the next store.
TEST(Watchpoints, SetLateSeeStoresToMemoryAlreadyWritten) {
  Session s("debug", [](Machine& m, const Seen&, std::size_t n) {
    const vboard::ElfImage& image = m.image();
    if (n == 0) {
      m.debugger().set_breakpoint(image.symbol("TIM5_IRQHandler").address);
    } else if (n == 5) {  // five ticks in: the loop has stored the counter many times
      m.debugger().clear_breakpoint(image.symbol("TIM5_IRQHandler").address);
      m.debugger().set_watchpoint(image.symbol("counter").address, 4, WatchAccess::write);
    } else if (n > 5) {
      return DebugResume::end;
    }
    return DebugResume::run;
  });
  if (!s.image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  s.machine->run(kRun);
  ASSERT_EQ(s.debugger->seen.size(), 7u);
  const Seen& watched = s.debugger->seen[6];
  EXPECT_EQ(watched.halt.reason, HaltReason::watchpoint);
  EXPECT_EQ(watched.halt.data_address, s.symbol("counter"));
  EXPECT_EQ(watched.pc, s.symbol("after_count_store"));
  EXPECT_GT(*s.machine->peek(s.symbol("counter"), 4), 5u);
}

TEST(Watchpoints, OutsideEverythingAreRefused) {
  Session s("debug", run_then_end);
  if (!s.image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  EXPECT_FALSE(s.machine->debugger().set_watchpoint(0x30000000, 4, WatchAccess::write));
  EXPECT_FALSE(s.machine->debugger().set_breakpoint(0x40021000));
}

struct FaultCase {
  const char* image;
  HaltReason reason;
  vboard::Outcome outcome;
  const char* pc_symbol;  // where the core halts, nullptr: not checked
};

class FaultHalts : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultHalts, HaltTheCoreAndEndingKeepsTheFault) {
  const FaultCase& c = GetParam();
  Session s(c.image, [](Machine&, const Seen&, std::size_t n) { return n == 0 ? DebugResume::run : DebugResume::end; });
  if (!s.image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  const auto result = s.machine->run(3);
  ASSERT_EQ(s.debugger->seen.size(), 2u);
  const Seen& fault = s.debugger->seen[1];
  EXPECT_EQ(fault.halt.reason, c.reason) << fault.halt.detail;
  EXPECT_FALSE(fault.halt.detail.empty());
  if (c.pc_symbol) {
    EXPECT_EQ(fault.pc, s.symbol(c.pc_symbol));
  }
  EXPECT_EQ(result.outcome, c.outcome);
  EXPECT_EQ(result.report, fault.halt.detail);
  EXPECT_TRUE(s.machine->ended_by_debugger());
}

TEST_P(FaultHalts, ADebuggerThatLeavesLetsTheRunEndAsWithoutIt) {
  const FaultCase& c = GetParam();
  Session s(c.image, [](Machine&, const Seen&, std::size_t n) { return n == 0 ? DebugResume::run : DebugResume::detach; });
  if (!s.image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  const auto result = s.machine->run(3);
  vboard::Stm32f407Board plain_board;
  Machine plain(plain_board, *s.image, {Timing::instruction, true});
  const auto expected = plain.run(3);
  EXPECT_EQ(result.outcome, expected.outcome);
  EXPECT_EQ(result.report, expected.report);
  EXPECT_FALSE(s.machine->ended_by_debugger());
}

INSTANTIATE_TEST_SUITE_P(
    Images, FaultHalts,
    ::testing::Values(FaultCase{"undefined", HaltReason::hard_fault, vboard::Outcome::firmware_fault, "HardFault_Handler"},
                      FaultCase{"spin_fault", HaltReason::hard_fault, vboard::Outcome::firmware_fault, nullptr},
                      FaultCase{"lockup", HaltReason::lockup, vboard::Outcome::firmware_fault, nullptr},
                      FaultCase{"unmapped", HaltReason::bus_fault, vboard::Outcome::bus_fault, nullptr},
                      FaultCase{"stray", HaltReason::stuck, vboard::Outcome::firmware_fault, "Default_Handler"}),
    [](const auto& info) { return std::string(info.param.image); });

TEST(DebuggerWrites, PatchedFlashRunsAsPatched) {
  // At the loop's head, "adds r0, #1" becomes "adds r0, #2": the counter then steps by two.
  std::vector<std::uint32_t> counters;
  Session s("debug", [&](Machine& m, const Seen& seen, std::size_t n) {
    if (n == 0) return DebugResume::run;
    std::array<std::uint8_t, 4> word{};
    EXPECT_TRUE(m.debugger().read_memory(0x20000000, word));  // counter is the first word of .bss
    counters.push_back(static_cast<std::uint32_t>(word[0] | word[1] << 8));
    if (n == 2) {
      const std::array<std::uint8_t, 2> adds2{0x02, 0x30};
      EXPECT_TRUE(m.debugger().write_memory(seen.pc + 2, adds2));
    }
    return n < 3 ? DebugResume::run : DebugResume::end;
  });
  if (!s.image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  ASSERT_EQ(s.symbol("counter"), 0x20000000u);
  s.machine->debugger().set_breakpoint(s.symbol("loop"));
  s.machine->run(kRun);
  ASSERT_EQ(counters.size(), 3u);
  EXPECT_EQ(counters[1] - counters[0], 1u);
  EXPECT_EQ(counters[2] - counters[1], 2u);
}

TEST(DebuggerWrites, PeripheralsAreReadAndWrittenThroughTheBoard) {
  Session s("debug", [](Machine& m, const Seen&, std::size_t n) {
    if (n == 0) return DebugResume::run;
    std::array<std::uint8_t, 4> cr1{};
    EXPECT_TRUE(m.debugger().read_memory(0x40000C00, cr1));  // TIM5 CR1: counting
    EXPECT_EQ(cr1[0] & 1u, 1u);
    const std::array<std::uint8_t, 4> off{0, 0, 0, 0};
    EXPECT_TRUE(m.debugger().write_memory(0x40000C00, off));  // the timer stops: no tick comes again
    return n < 2 ? DebugResume::run : DebugResume::end;
  });
  if (!s.image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  s.machine->debugger().set_breakpoint(s.symbol("TIM5_IRQHandler"));
  s.machine->run(kRun);
  EXPECT_EQ(s.debugger->seen.size(), 2u) << "a tick came after the timer was stopped";
  EXPECT_EQ(s.board.chip().tim5.cr1(), 0u);
  std::array<std::uint8_t, 4> none{};
  EXPECT_FALSE(s.machine->debugger().read_memory(0x30000000, none));
  EXPECT_FALSE(s.machine->debugger().read_memory(0x40013000, none));  // a peripheral the board does not model (SPI1)
}

// FLASH->ACR written by a debugger times the code after it with the new
// wait states, the chip model keeping its runs or working each out afresh
// (the timer stopped too: no exception entry comes between to show it).
TEST(DebuggerWrites, FlashSettingsTimeTheCodeAfterThem) {
  std::vector<std::uint64_t> cycles[3];  // at each halt: runs kept, worked out afresh, nothing written
  for (int k = 0; k < 3; ++k) {
    Machine::Options options{Timing::chip, true};
    options.chip.reuse_runs = k != 1;
    Session s(
        "debug",
        [&](Machine& m, const Seen&, std::size_t n) {
          cycles[k].push_back(m.cycles());
          const std::array<std::uint8_t, 4> seven_wait_states{7, 0, 0, 0};
          if (n == 1 && k != 2) {
            EXPECT_TRUE(m.debugger().write_memory(0x40000C00, std::array<std::uint8_t, 4>{}));  // TIM5 CR1
            EXPECT_TRUE(m.debugger().write_memory(0x40023C00, seven_wait_states));
          }
          return n < 4 ? DebugResume::run : DebugResume::end;
        },
        options);
    if (!s.image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
    s.machine->debugger().set_breakpoint(s.symbol("loop"));
    s.machine->run(kRun);
  }
  ASSERT_EQ(cycles[0].size(), 5u);
  EXPECT_EQ(cycles[0], cycles[1]);
  EXPECT_NE(cycles[0], cycles[2]) << "the wait states written made no difference";
}

TEST(Reset, StartsTheFirmwareAgainWithTheChipAsAfterPowerOn) {
  vboard::Seconds reset_at = 0;
  Session s("debug", [&](Machine& m, const Seen&, std::size_t n) {
    if (n == 1) {
      reset_at = m.seconds();
      m.reset();
      EXPECT_EQ(m.debugger().read_register(Reg::pc), m.image().symbol("Reset_Handler").address);
      EXPECT_EQ(m.debugger().read_register(Reg::xpsr) & 0x1FFu, 0u) << "still in handler mode";
    }
    return n < 3 ? DebugResume::run : DebugResume::end;
  });
  if (!s.image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  s.machine->debugger().set_breakpoint(s.symbol("TIM5_IRQHandler"));
  s.machine->run(kRun);
  ASSERT_EQ(s.debugger->seen.size(), 4u);
  EXPECT_EQ(s.board.chip().tim5.cr1(), 1u) << "the firmware set the timer up again";
  // The tick after the reset comes from a timer started again: 100 cycles after its setup, not at its old pace.
  EXPECT_EQ(s.debugger->seen[2].pc, s.symbol("TIM5_IRQHandler"));
  EXPECT_GE(s.machine->seconds(), reset_at);
}

TEST(Interrupt, TheDebuggerCanHaltARunningCoreAndEndTheRun) {
  Session s("debug", [](Machine&, const Seen&, std::size_t n) { return n == 0 ? DebugResume::run : DebugResume::end; });
  if (!s.image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  s.debugger->interrupt_after = 1;
  const auto result = s.machine->run(std::nullopt);  // for ever, unless halted
  ASSERT_EQ(s.debugger->seen.size(), 2u);
  EXPECT_EQ(s.debugger->seen[1].halt.reason, HaltReason::interrupted);
  EXPECT_EQ(result.outcome, vboard::Outcome::completed);
  EXPECT_TRUE(s.machine->ended_by_debugger());
}

// A debugger's read of a block whose clock is off reads 0, as on the chip,
// and is not the firmware's: the set-up checks never hear of it, nor the
// count of the blocks the firmware uses.
TEST(DebuggerReads, LeaveTheSetUpChecksAlone) {
  std::array<std::uint8_t, 4> sr{0xFF, 0xFF, 0xFF, 0xFF};
  Session s("debug", [&](Machine& m, const Seen&, std::size_t) {
    EXPECT_TRUE(m.debugger().read_memory(0x40000C10, sr));  // TIM5 SR, before the firmware clocks TIM5
    return DebugResume::end;
  });
  if (!s.image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  s.machine->run(kRun);
  EXPECT_EQ(sr, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_TRUE(s.board.checks().warnings().empty()) << s.board.checks().warnings().front().message;
  EXPECT_TRUE(s.board.blocks_used().empty()) << "counted as a block the firmware uses: " << s.board.blocks_used().front();
}

// Nor do its writes reach them: one to a block whose clock is off is lost, as
// on the chip, and one that would set the PLL up wrongly is not the firmware's.
TEST(DebuggerWrites, LeaveTheSetUpChecksAlone) {
  Session s("debug", [&](Machine& m, const Seen&, std::size_t) {
    EXPECT_TRUE(m.debugger().write_memory(0x40000C2C, std::array<std::uint8_t, 4>{0x48, 0x03, 0, 0}));  // TIM5 ARR
    EXPECT_TRUE(m.debugger().write_memory(0x40023804, std::array<std::uint8_t, 4>{0, 0, 0, 0}));  // RCC PLLCFGR: N of 0
    return DebugResume::end;
  });
  if (!s.image) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  s.machine->run(kRun);
  EXPECT_NE(s.board.chip().tim5.peek(0x2C), 0x348u) << "the write reached a block whose clock is off";
  EXPECT_TRUE(s.board.checks().warnings().empty()) << s.board.checks().warnings().front().message;
  EXPECT_TRUE(s.board.blocks_used().empty()) << "counted as a block the firmware uses: " << s.board.blocks_used().front();
}

// A board's peripheral windows are the board's, wherever its map puts them.
TEST(DebuggerWrites, ReachTheRegistersOfABoardOfAnotherMap) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("tonelock-vboard-debug-{}", static_cast<long>(::getpid()));
  fs::create_directories(dir);
  vboard_test::write_copying_image(dir / "copy.elf");
  const auto image = vboard::ElfImage::load(dir / "copy.elf");
  fs::remove_all(dir);
  vboard_test::StandInBoard board;
  board.registers = {{0x50000010u, 0xCAFEF00Du}, {0x50000014u, 0}};
  Machine machine(board, image, {Timing::instruction, true});
  ScriptedDebugger debugger(machine, [](Machine& m, const Seen&, std::size_t) {
    std::array<std::uint8_t, 4> word{};
    EXPECT_TRUE(m.debugger().read_memory(0x50000010u, word));
    EXPECT_EQ(word, (std::array<std::uint8_t, 4>{0x0D, 0xF0, 0xFE, 0xCA}));
    EXPECT_TRUE(m.debugger().write_memory(0x50000010u, std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_FALSE(m.debugger().read_memory(0x50000800u, word)) << "nothing answers there";
    return DebugResume::run;
  });
  machine.attach_debugger(debugger, true);
  ASSERT_EQ(machine.run(1e-3L).outcome, vboard::Outcome::completed);
  ASSERT_EQ(debugger.seen.size(), 1u);
  EXPECT_EQ(board.registers[0x50000014u], 0x04030201u) << "the firmware copied what the debugger wrote";
}

}  // namespace
