// The chip timing model against cycle counts worked out by hand from its
// rules (vboard/README.md), on the shapes of images/timing.S: the pulse on
// PE8 between two port stores. E is the cycle the first store's address
// phase is in; "word X arrives d" is the fetch queue, "miss" a flash line
// the bus does not hold (LATENCY + 1 cycles on the array).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

#include "stand_ins.h"
#include "vboard/chip_timing.h"
#include "vboard/elf_image.h"
#include "vboard/kept_runs.h"
#include "vboard/machine.h"
#include "vboard/memory.h"
#include "vboard/probes.h"
#include "vboard/stm32f407_board.h"
#include "vboard/thumb.h"

namespace {

namespace fs = std::filesystem;

struct Shape {
  const char* image;
  const char* what;
  bool evicts;             // --not-taken-fetch
  std::uint64_t cycles;    // the PE8 pulse
  bool early = true;       // --next-line-fetch
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.image << " " << s.what; }

class ChipTiming : public ::testing::TestWithParam<Shape> {};

TEST_P(ChipTiming, TimesTheShapeAsTheRulesDo) {
  const Shape& shape = GetParam();
  const fs::path file = fs::path(TONELOCK_VBOARD_IMAGES) / fmt::format("{}.elf", shape.image);
  if (!fs::exists(file)) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  const auto image = vboard::ElfImage::load(file);
  for (const bool reuse : {true, false}) {
    SCOPED_TRACE(reuse ? "runs reused" : "every run worked out");
    vboard::Stm32f407Board board;
    vboard::ChipOptions chip;
    chip.not_taken_fetch_evicts = shape.evicts;
    chip.next_line_early = shape.early;
    chip.reuse_runs = reuse;
    vboard::Machine machine(board, image, {vboard::Timing::chip, true, chip});
    const vboard::ProbePulse pulse(board);
    const auto result = machine.run(0.001L);
    ASSERT_EQ(result.outcome, vboard::Outcome::completed) << result.report;
    ASSERT_EQ(pulse.pulse().count, 1u);
    EXPECT_EQ(pulse.pulse().min, shape.cycles);
  }
}

// Each case: the instructions between the stores, how the rules time them.
const Shape kShapes[] = {
    // str (1); ldr of a literal in line T+32: the D-bus holds another line:
    // 2 + LATENCY. 0 wait states: 1 + 2.
    {"timing_1_ws5", "literal_load_misses", true, 8},
    {"timing_1_ws0", "literal_load_misses", true, 3},
    // ... and a second literal of the same line: pipelined behind the first
    // load, a hit: 1 more.
    {"timing_2_ws5", "second_literal_hits", true, 9},
    {"timing_2_ws0", "second_literal_hits", true, 4},
    // A run of loads from flash. ldr r2 of its literal: E+1, data at E+7.
    // ldr [r2] uses r2: not pipelined; at E+8 misses the table's line: data
    // E+14. Three more of that line pipelined: E+15, E+16, E+17; meanwhile
    // the fetch of line T+16 (for "b .") asked at E+14 occupies the array
    // until E+20. The fifth load, of the table's next line, is pipelined at
    // E+17, waits for the array: data E+26; the store E+27. 0 wait states:
    // 1 + 2 + 2 + 1 + 1 + 1 + 1.
    {"timing_3_ws5", "run_of_loads_from_flash", true, 27},
    {"timing_3_ws0", "run_of_loads_from_flash", true, 9},
    // Five nops, then ldr, subs | str, bne across lines T and T+16, three
    // passes. Pass 1: ldr E+6, str waits for word T+16 (asked E+2, miss,
    // E+8): E+10, bne E+11. bne presents T+12 at its decode (E+10): the line
    // buffer holds T+16: miss, E+16: pass 2 ldr E+18; word T+16 missed again
    // (E+22): str E+24, bne E+25; pass 3 ldr E+32 (14 a pass), str E+38,
    // bne E+39 (not taken), the store E+40. 0 wait states: passes of 6.
    {"timing_4_ws5", "loop_across_two_lines", true, 40},
    {"timing_4_ws0", "loop_across_two_lines", true, 23},
    // The refresh wait: str, ldr, cmp, bgt | ldr, adds, b in line T+16.
    // The not-taken bgt reads its target's line T+48 while it is decoded;
    // with "evicts" the b's target (T+16) misses: passes of 17 (str E+10,
    // E+27, E+44, E+61); the fourth bgt is taken: T+48 asked E+64, E+70; the
    // store E+72. With "keeps" the line stays, but the read holds the bus
    // for 6 cycles, which delays the b's fetch by 2: passes of 12, the store
    // at E+57. 0 wait states: passes of 10 either way.
    {"timing_5_ws5", "refresh_wait_not_taken_fetch_evicts", true, 72},
    {"timing_5_ws5", "refresh_wait_not_taken_fetch_keeps", false, 57},
    {"timing_5_ws0", "refresh_wait_not_taken_fetch_evicts", true, 44},
    {"timing_5_ws0", "refresh_wait_not_taken_fetch_keeps", false, 44},
    // str to TIM5 (APB1, 2 x HCLK/PCLK1 wait states in its data phase), ldr
    // behind it waits for that phase to end. PCLK1 = HCLK: 1 + 1 + (2 + 2);
    // PCLK1 = HCLK / 4: 1 + 1 + (2 + 8).
    {"timing_6_ws5", "load_behind_an_apb_store", true, 6},
    {"timing_6_ws0", "load_behind_an_apb_store", true, 6},
    {"timing_6_ws5_apb4", "load_behind_an_apb_store_at_pclk_hclk_over_4", true, 12},
    // str, str.w to ISPR0, b: the entry at the end of the b (E+3). Stacking 12;
    // beside it the vector of interrupt 0 (line 0x40, miss: 6) and the
    // handler's first word (another line: 6 more), decoded and executed 2
    // later: 14. 0 wait states: the stacking's 12.
    {"timing_7_ws5", "interrupt_entry", true, 3 + 14},
    {"timing_7_ws0", "interrupt_entry", true, 3 + 12},
    // The handler's str, bx lr (E+2), then the return: 10 cycles, the fetch
    // of the return address (line T, miss) asked as the seventh word of the
    // frame arrives (7): 7 + 6 + 2 = 15. 0 wait states: 10.
    {"timing_8_ws5", "interrupt_return", true, 2 + 15},
    {"timing_8_ws0", "interrupt_return", true, 2 + 10},
    // The handler's str, str.w to ISPR0, bx lr (E+3); interrupt 1 cannot
    // pre-empt it and is chained on its return: 6 cycles, beside them its
    // vector (miss) and its handler's first word (miss): 6 + 6 + 2 = 14. 0
    // wait states: the chain's 6.
    {"timing_9_ws5", "tail_chain", true, 3 + 14},
    {"timing_9_ws0", "tail_chain", true, 3 + 6},
    // 23 nops after the store, across lines T, T+16, T+32, to the store at
    // T+48. The queue runs ahead: a line's first word is asked for 2 cycles
    // before it is needed and misses by 5: 2 cycles lost a line, 3 lines.
    // The prefetch buffer reads each next line while the array is idle: none
    // lost. 0 wait states: 24.
    {"timing_10_ws5", "straight_code_across_lines", true, 24 + 3 * 2},
    {"timing_10_ws5_prefetch", "straight_code_across_lines_prefetch", true, 24},
    // Fetched on demand: each line's first word asked the cycle the decoder
    // reaches it (the one before its instruction could start), its data 6
    // later, decoded, executed: 7 cycles lost a line.
    {"timing_10_ws5", "straight_code_across_lines_fetched_on_demand", true, 24 + 3 * 7, false},
    {"timing_10_ws0", "straight_code_across_lines", true, 24},
    // The loop across two lines with the instruction cache: the first pass
    // as before (bne at E+11), then both lines are hits: passes of 6 as at
    // 0 wait states: bne presents T+12 at E+10, data E+11, ldr E+13, ...
    {"timing_4_ws5_icache", "loop_across_two_lines_icache", true, 24},
    // Literals of lines T+32, T+48, T+32 again, pipelined: 1 + 7 + 6 + 6;
    // with the data cache the third hits: 1 + 7 + 6 + 1. 0 wait states: 5.
    {"timing_11_ws5", "literal_again_after_another_line", true, 20},
    {"timing_11_ws5_dcache", "literal_again_after_another_line_dcache", true, 15},
    {"timing_11_ws0", "literal_again_after_another_line", true, 5},
};

INSTANTIATE_TEST_SUITE_P(Shapes, ChipTiming, ::testing::ValuesIn(kShapes), [](const auto& info) {
  return std::string(info.param.image) + "_" + info.param.what;
});

// At zero wait states the flash costs nothing, so the chip model is the
// core's own timings and must agree with the Cortex-M4 model on every shape
// but the APB store (the Cortex-M4 model counts no bus wait states). The
// figures are the technical reference manual's (Cortex-M4 TRM, table 3-1,
// and the Cortex-M3 TRM's notes to its table 18-1, whose pipeline it
// shares): a taken branch is 1 + P, P the refill, 1 when the target is
// known at decode (an immediate, LR), 2 when it is known as the branch
// executes (a register), 3 when it comes from a load, and 1 more for a
// 32-bit target astride a word; nothing is pipelined behind a store, a load
// behind a load only when it does not use what that load wrote; a
// tail-chain is 6 in place of a return and an entry.
struct Agreed {
  int shape;
  const char* what;
  std::uint64_t cycles;
};
void PrintTo(const Agreed& a, std::ostream* os) { *os << a.shape << " " << a.what; }
class ZeroWaitStates : public ::testing::TestWithParam<Agreed> {};

TEST_P(ZeroWaitStates, TheChipModelIsTheCortexM4Model) {
  const Agreed& shape = GetParam();
  const fs::path file = fs::path(TONELOCK_VBOARD_IMAGES) / fmt::format("timing_{}_ws0.elf", shape.shape);
  if (!fs::exists(file)) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  const auto image = vboard::ElfImage::load(file);
  for (const vboard::Timing timing : {vboard::Timing::chip, vboard::Timing::cortex_m4}) {
    SCOPED_TRACE(vboard::timing_name(timing));
    vboard::Stm32f407Board board;
    vboard::Machine machine(board, image, {timing, true, {}});
    const vboard::ProbePulse pulse(board);
    const auto result = machine.run(0.001L);
    ASSERT_EQ(result.outcome, vboard::Outcome::completed) << result.report;
    ASSERT_EQ(pulse.pulse().count, 1u);
    EXPECT_EQ(pulse.pulse().min, shape.cycles);
  }
}

const Agreed kAgreed[] = {
    {1, "load_after_a_store", 1 + 2},              // str; ldr: not pipelined
    {2, "second_load_pipelined", 1 + 2 + 1},       // ... and a second ldr behind it
    {3, "load_by_a_loaded_register", 1 + 2 + 2 + 1 + 1 + 1 + 1},
    {4, "loop_taken_immediate_branch", 1 + 5 + 3 * 5 + 2 * 1},  // passes of ldr 2, subs, str, bne; P 1 twice
    {5, "refresh_wait", 8 + 3 * 10 + 6},  // str 1, ldr 2, cmp, bgt | ldr 2, adds, b 1 + 1
    {7, "interrupt_entry", 3 + 12},
    {8, "interrupt_return", 2 + 10},
    {9, "tail_chain", 3 + 6},
    {10, "straight_code", 24},
    {11, "three_literals", 1 + 2 + 1 + 1},
    // str 1; bl 1 + 1; bx lr 1 + 1; ldr 2; bx r0 1 + 2; bl 1 + 1; push 1 + 2;
    // pop {r4, pc} 1 + 2 + 3; b 1 + 1 + 1 (a 32-bit target astride a word); add.w 1.
    {12, "each_kind_of_taken_branch", 1 + 2 + 2 + 2 + 3 + 2 + 3 + 6 + 3 + 1},
};

INSTANTIATE_TEST_SUITE_P(Shapes, ZeroWaitStates, ::testing::ValuesIn(kAgreed), [](const auto& info) {
  return std::string(info.param.what);
});

// Flash is where the board's map puts it: at 5 wait states eight nops
// fetched from flash take longer than from RAM, wherever flash lies.
TEST(ChipTimingPlaces, FetchesAreTimedWhereTheBoardsMapPutsFlash) {
  namespace mm = board::memory_map;
  vboard_test::StandInBoard board({{"flash", 0x08000000u, 2u * 1024u * 1024u, mm::Kind::flash},
                                   {"alias", 0x00000000u, 2u * 1024u * 1024u, mm::Kind::flash_alias},
                                   {"RAM", 0x20000000u, 64u * 1024u, mm::Kind::sram}});
  board.acr = 5;  // LATENCY 5, prefetch and caches off
  const vboard::Memory memory(board.memory_map());
  const auto cycles_at = [&](vboard::Address address) {
    const std::vector<std::uint8_t> nops(16, 0);  // eight "movs r0, r0"
    const vboard::CodeBlock code{address, 16, vboard::thumb::decode(address, nops)};
    const auto timing = vboard::make_chip_timing(board, memory, {});
    const vboard::BlockCost c = timing->block(code, false);
    return c.lead + c.cycles;
  };
  const std::uint32_t ram = cycles_at(0x20000000u);
  EXPECT_GT(cycles_at(0x08000000u), ram);
  EXPECT_EQ(cycles_at(0x08180000u), cycles_at(0x08000000u)) << "flash past the first MiB";
  EXPECT_EQ(cycles_at(0x00180000u), cycles_at(0x08000000u)) << "the boot alias past the first MiB";
}

// The words of flash a stand-in memory holds (the constants code loads).
class FlashWords final : public vboard::MemoryQuery {
 public:
  std::map<vboard::Address, std::uint32_t> words;
  bool in_memory(vboard::Address address, std::uint32_t) const override {
    return (address >= 0x08000000u && address < 0x08040000u) || (address >= 0x30000000u && address < 0x30008000u);
  }
  std::optional<std::uint32_t> flash_word(vboard::Address address) const override {
    const auto it = words.find(address);
    return it == words.end() ? std::nullopt : std::optional(it->second);
  }
};

vboard::CodeBlock code(vboard::Address address, std::initializer_list<std::uint16_t> halfwords) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint16_t h : halfwords) {
    bytes.push_back(static_cast<std::uint8_t>(h));
    bytes.push_back(static_cast<std::uint8_t>(h >> 8));
  }
  return {address, static_cast<std::uint32_t>(bytes.size()), vboard::thumb::decode(address, bytes)};
}

// A 32-bit instruction across two words of different flash lines has its
// first word asked for first. At 5 wait states, from a branch to 0x0800000E:
// mov.w's word 0x0C misses (asked at 0, here at 6), then word 0x10 (asked
// as the bus frees, here at 12); mov.w starts 2 later (14) and ends at 15,
// and the movs behind it, in word 0x10 already fetched, runs 15 to 16.
// Asking for the second word first sends the fetch there, then back to the
// first, so the movs would have to fetch word 0x10 again (a miss: it would end at 21).
// (Runs under the sanitizer preset's compiler too, which the slow system
// tests do not: each compiler's build times the block alike.)
TEST(ChipTimingFetch, AnInstructionAcrossTwoWordsAsksForItsFirstWordFirst) {
  namespace mm = board::memory_map;
  vboard_test::StandInBoard board({{"flash", 0x08000000u, 1024u * 1024u, mm::Kind::flash},
                                   {"RAM", 0x20000000u, 64u * 1024u, mm::Kind::sram}});
  board.acr = 5;  // LATENCY 5, prefetch and caches off
  const FlashWords memory;
  const vboard::CodeBlock block = code(0x0800000Eu, {0xF04Fu, 0x0000u, 0x0000u});  // mov.w r0, #0; movs r0, r0
  ASSERT_EQ(block.instructions.size(), 2u);
  for (const bool reuse : {true, false}) {
    SCOPED_TRACE(reuse ? "runs reused" : "every run worked out");
    vboard::ChipOptions options;
    options.reuse_runs = reuse;
    const auto timing = vboard::make_chip_timing(board, memory, options);
    const vboard::BlockCost c = timing->block(block, false);
    EXPECT_EQ(c.lead, 14u);
    EXPECT_EQ(c.cycles, 2u);
  }
}

// The chip model with its runs kept (in a table of every size: one that
// starts afresh every few runs too) answers every question as the model
// that works every run out, whatever comes in between: blocks from flash
// and RAM after taken branches and falling through, loads of constants and
// peripherals, wait states of the bus found as the accesses come (as the
// machine reports them: for an access that reached a peripheral), exception
// entries, returns and tail-chains, the deferred floating-point save, idle
// time, loops' passes, FLASH->ACR changing (wait states, prefetch, caches
// and their resets), the bus clock changing, resets.
TEST(ChipTimingKeptRuns, AnswerAsEveryRunWorkedOut) {
  vboard_test::StandInBoard board;  // flash 0x08000000, RAM 0x30000000, registers 0x50000000
  FlashWords memory;
  memory.words[0x08000110u] = 0x50000000u;  // A's constant: a peripheral register
  memory.words[0x08000208u] = 0x08000400u;  // D's: a word of flash in another line
  const vboard::CodeBlock blocks[] = {
      // A: nop, nop, ldr r0, =0x50000000, str r1, [sp], ldr r2, [r0], bne B
      code(0x08000100u, {0x0000, 0x0000, 0x4802, 0x9100, 0x6802, 0xD11B}),
      // B: three nops across a line, b A
      code(0x08000144u, {0x0000, 0x0000, 0x0000, 0xE7D9}),
      // C, in RAM: ldr r1, [r3] (an address the code does not fix), nop, bx lr
      code(0x30000000u, {0x6819, 0x0000, 0x4770}),
      // D: push {r4, lr}, ldr r4, =0x08000400, ldr r0, [r4], pop {r4, pc}
      code(0x08000200u, {0xB510, 0x4C01, 0x6820, 0xBD10}),
      // E: nop, it eq, moveq r0, r1, udiv r0, r1, r2, bx lr
      code(0x08000180u, {0x0000, 0xBF08, 0x4608, 0xFBB1, 0xF0F2, 0x4770}),
  };
  const std::uint32_t acrs[] = {0, 5, 0x105, 0x205, 0x405, 0x3, 0x705, 0xE05, 0x1605};

  vboard::ChipOptions afresh;
  afresh.reuse_runs = false;
  vboard::ChipOptions small;
  small.kept_states = small.kept_runs = 6;
  for (const vboard::ChipOptions& kept : {vboard::ChipOptions{}, small}) {
    SCOPED_TRACE(kept.kept_runs);
    const auto expected = vboard::make_chip_timing(board, memory, afresh);
    const auto model = vboard::make_chip_timing(board, memory, kept);
    std::mt19937 random(20);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    board.acr = 0;
    board.apb.reset();
    for (int step = 0; step < 20000; ++step) {
      SCOPED_TRACE(step);
      switch (pick(12)) {
        case 0:  // as the machine has it: the models told of each write to the board
          board.acr = acrs[pick(std::size(acrs))];
          model->board_written();
          expected->board_written();
          break;
        case 1: board.apb = pick(3) == 0 ? std::nullopt : std::optional(board::Hertz{4'000'000u << pick(3)}); break;
        case 2: {
          const vboard::TimingModel::Entry e{0x08000040u + 4 * static_cast<vboard::Address>(pick(2)),
                                              blocks[pick(std::size(blocks))].address, pick(2) == 0, pick(4) == 0};
          ASSERT_EQ(model->exception_entry(e), expected->exception_entry(e));
          break;
        }
        case 3: {
          const vboard::Address to = blocks[pick(std::size(blocks))].address;
          const bool chains = pick(4) == 0;
          ASSERT_EQ(model->exception_return(to, chains), expected->exception_return(to, chains));
          break;
        }
        case 4: ASSERT_EQ(model->deferred_fp_save(), expected->deferred_fp_save()); break;
        case 5: {
          const std::uint64_t cycles = 1 + pick(40);
          model->idle(cycles);
          expected->idle(cycles);
          break;
        }
        case 6: {
          const vboard::CodeBlock* loop[] = {&blocks[1], &blocks[0]};
          const auto path = std::span<const vboard::CodeBlock* const>(loop).subspan(pick(2));
          const auto a = model->steady_pass(path), b = expected->steady_pass(path);
          ASSERT_EQ(a.has_value(), b.has_value());
          if (a) {
            EXPECT_EQ(a->cycles, b->cycles);
            EXPECT_EQ(a->last_start, b->last_start);
          }
          break;
        }
        case 7:
          if (pick(8) == 0) {
            model->reset();
            expected->reset();
          }
          break;
        default: {
          const vboard::CodeBlock& b = blocks[pick(std::size(blocks))];
          const bool follows_on = pick(3) == 0;
          const vboard::BlockCost c = model->block(b, follows_on), d = expected->block(b, follows_on);
          ASSERT_EQ(c.lead, d.lead);
          ASSERT_EQ(c.cycles, d.cycles);
          // The accesses that can reach a peripheral: A's load of 0x50000000, C's of wherever r3 points.
          const std::optional<std::size_t> access = &b == &blocks[0] ? 4 : &b == &blocks[2] ? 0 : std::optional<std::size_t>();
          if (access && pick(3) != 0) {
            const vboard::Address at = &b == &blocks[0] ? 0x50000000u : 0x50000000u + 4 * static_cast<vboard::Address>(pick(4));
            for (int twice = 0; twice < 2; ++twice)  // (the second finds the wait states already counted)
              ASSERT_EQ(model->peripheral_access(*access, at, false), expected->peripheral_access(*access, at, false));
          }
          for (std::size_t i = 0; i < b.instructions.size(); ++i)
            ASSERT_EQ(model->instruction_start(b, i), expected->instruction_start(b, i)) << "instruction " << i;
        }
      }
    }
  }
}

// A handle to a run, or the number of a state, given before the table
// started afresh finds nothing after it, even where the new table holds a
// run in the same place.
TEST(ChipTimingKeptRuns, HandlesFromBeforeAClearFindNothing) {
  struct Hash {
    std::size_t operator()(int v) const { return std::hash<int>()(v); }
  };
  vboard::KeptRuns<int, int, Hash> table(4, 4);
  const auto from = table.intern(7);
  EXPECT_EQ(table.intern(7), from);
  const decltype(table)::Key key(3, 1, from, 0, false);
  const auto run = table.keep(key, 42, table.intern(8), {}, true).handle;
  ASSERT_EQ(table.find(key).handle, run);
  ASSERT_NE(table.get(run), nullptr);
  EXPECT_EQ(table.get(run)->result, 42);
  const decltype(table)::Key stale(3, 2, from, 0, false);  // the slot holds another block since
  EXPECT_FALSE(table.find(stale));
  table.clear();
  table.keep(decltype(table)::Key(3, 1, table.intern(7), 0, false), 43, table.intern(8), {}, true);
  EXPECT_EQ(table.get(run), nullptr);
  EXPECT_FALSE(table.linked(run, 0));
  EXPECT_FALSE(table.follow(run, key).handle == run);
  EXPECT_FALSE(table.followed(run, key));
}

// A run found after another, by a lookup or by other means (found_after), is
// found from that one without a lookup; only when it starts where that one ended.
TEST(ChipTimingKeptRuns, RunsFoundAfterARunAreFoundFromIt) {
  struct Hash {
    std::size_t operator()(int v) const { return std::hash<int>()(v); }
  };
  vboard::KeptRuns<int, int, Hash> table(8, 8);
  const auto a = table.intern(1), b = table.intern(2), c = table.intern(3);
  const decltype(table)::Key first(1, 1, a, 0, false), second(2, 2, b, 0, true), elsewhere(2, 2, c, 0, true);
  const auto before = table.keep(first, 10, b, {}, true).handle;
  const auto next = table.keep(second, 20, c, {}, true).handle;
  const auto other = table.keep(elsewhere, 30, a, {}, true).handle;
  EXPECT_FALSE(table.followed(before, second));  // nothing found after it yet
  EXPECT_EQ(table.follow(before, second).handle, next);
  EXPECT_EQ(table.followed(before, second).handle, next);
  EXPECT_FALSE(table.followed(before, elsewhere));  // it starts where `before` did not end
  table.found_after(before, other);                 // (so it is not remembered there)
  EXPECT_FALSE(table.followed(before, elsewhere));
  const decltype(table)::Key third(3, 3, a, 0, false);
  const auto last = table.keep(third, 40, b, {}, true).handle;
  EXPECT_FALSE(table.followed(other, third));
  table.found_after(other, last);
  EXPECT_EQ(table.followed(other, third).handle, last);
  EXPECT_EQ(table.followed(other, third).run->result, 40);
}

// Code written at a block's place (by a debugger) is timed as the new code:
// a plain instruction that became a load of flash costs the load.
TEST(ChipTimingKeptRuns, CodeWrittenOverABlockIsTimedAsWritten) {
  vboard_test::StandInBoard board;
  board.acr = 5;
  FlashWords memory;
  const vboard::CodeBlock before = code(0x08000100u, {0x0000, 0x0000, 0x4770});  // nop, nop, bx lr
  const vboard::CodeBlock after = code(0x08000100u, {0x0000, 0x4800, 0x4770});   // nop, ldr r0, [pc], bx lr
  for (const bool reuse : {true, false}) {
    SCOPED_TRACE(reuse ? "runs kept" : "every run worked out");
    vboard::ChipOptions options;
    options.reuse_runs = reuse;
    const auto cost = [](vboard::BlockCost c) { return c.lead + c.cycles; };
    const auto fresh = vboard::make_chip_timing(board, memory, options);
    const std::uint32_t expected = cost(fresh->block(after, false));
    const auto model = vboard::make_chip_timing(board, memory, options);
    const std::uint32_t was = cost(model->block(before, false));
    model->reset();
    model->code_changed(0x08000102u, 2);
    EXPECT_EQ(cost(model->block(after, false)), expected);
    EXPECT_NE(expected, was);
  }
}

}  // namespace
