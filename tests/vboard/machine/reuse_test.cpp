// What the machine keeps from one run of a block to the next (which
// instruction made each peripheral access, each loop head's busy-wait
// analysis, the chip model's runs of a block and of exception entries and
// returns, also in a table too small to hold them) must change nothing: each
// image, run with everything kept and with each of them worked out afresh
// every time, ends in the same state (registers, RAM, cycles, instructions,
// the report of a fault) with its port changes at the same cycles and the
// same count of guessed stamps, under every timing model.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "vboard/elf_image.h"
#include "vboard/machine.h"
#include "vboard/stm32f407_board.h"

namespace {

namespace fs = std::filesystem;
using vboard::Machine;
using vboard::Timing;

struct Outcome {
  vboard::Outcome result = vboard::Outcome::completed;
  std::string report;
  vboard::Address pc = 0;
  std::uint64_t cycles = 0, instructions = 0, skipped = 0, guesses = 0;
  std::vector<std::uint32_t> registers, ram;
  std::vector<std::pair<std::uint64_t, std::uint16_t>> port_d, port_e;  // the pins after each change, and its cycle
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << fmt::format("{} ({}) at {:#x}: {} cycles, {} instructions, {} passes skipped, {} guesses, {}/{} port changes",
                     static_cast<int>(o.result), o.report, o.pc, o.cycles, o.instructions, o.skipped, o.guesses,
                     o.port_d.size(), o.port_e.size());
}

// Every way of running: everything kept, or one thing worked out afresh every time.
struct Variant {
  const char* name;
  Machine::Options::Reuse reuse;
  bool chip_runs = true;
  std::size_t chip_table = 0;  // room for this many runs and states, when not 0 (a table that starts afresh often)
};
const Variant kVariants[] = {
    {"everything kept", {}},
    {"access answers afresh", {.access_answers = false}},
    {"wait analysis afresh", {.wait_analysis = false}},
    {"chip runs afresh", {}, false},
    {"chip runs kept a few at a time", {}, true, 5},
    {"nothing kept", {.access_answers = false, .wait_analysis = false}, false},
};

constexpr vboard::Address kRam = 0x20000000;
constexpr std::uint32_t kRamBytes = 128 * 1024;

Outcome run(const vboard::ElfImage& image, Timing timing, const Variant& v) {
  vboard::Stm32f407Board board;
  vboard::ChipOptions chip;
  chip.reuse_runs = v.chip_runs;
  if (v.chip_table != 0) chip.kept_states = chip.kept_runs = v.chip_table;
  Machine machine(board, image, {timing, true, chip, v.reuse});
  Outcome o;
  board.chip().gpiod.pins().connect([&](std::uint16_t, std::uint16_t after) {
    o.port_d.emplace_back(board.time().cycles().value, after);
  });
  board.chip().gpioe.pins().connect([&](std::uint16_t, std::uint16_t after) {
    o.port_e.emplace_back(board.time().cycles().value, after);
  });
  const auto result = machine.run(0.02L);
  o.result = result.outcome;
  o.report = result.report;
  o.pc = result.pc;
  o.cycles = machine.cycles();
  o.instructions = machine.instructions();
  o.skipped = machine.fast_forwarded_passes();
  o.guesses = machine.guessed_stamps();
  for (unsigned r = 0; r < static_cast<unsigned>(vboard::Reg::s0) + 32; ++r)
    o.registers.push_back(machine.cpu().reg(static_cast<vboard::Reg>(r)));
  for (std::uint32_t at = 0; at < kRamBytes; at += 4) o.ram.push_back(machine.peek(kRam + at, 4).value_or(0));
  return o;
}

class KeptAnswers : public ::testing::TestWithParam<std::tuple<const char*, Timing>> {};

TEST_P(KeptAnswers, ChangeNothing) {
  const auto& [name, timing] = GetParam();
  const fs::path file = fs::path(TONELOCK_VBOARD_IMAGES) / fmt::format("{}.elf", name);
  if (!fs::exists(file)) GTEST_SKIP() << "test images need the cross tools";
  const auto image = vboard::ElfImage::load(file);
  const Outcome kept = run(image, timing, kVariants[0]);
  for (const Variant& v : std::span(kVariants).subspan(1)) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(run(image, timing, v), kept);
  }
}

// The chip timing model's shapes (peripheral stamps behind flash misses,
// the prefetch buffer and caches), stamps told apart by value or guessed,
// counted busy waits and loops that are not, interrupts with nesting and
// lazy floating-point stacking, a bus fault that names its instruction, a
// tick that faults, and code with nothing to skip.
const char* const kImages[] = {
    "timing_1_ws5",  "timing_2_ws5",  "timing_3_ws5",  "timing_4_ws5",  "timing_5_ws5",
    "timing_6_ws5",  "timing_7_ws5",  "timing_8_ws5",  "timing_9_ws5",  "timing_10_ws5",
    "timing_11_ws5", "timing_4_ws0",  "timing_6_ws5_apb4", "timing_10_ws5_prefetch", "timing_4_ws5_icache",
    "timing_11_ws5_dcache", "stamps_exact", "stamps_guessed", "stamps_varying", "stamps_writeback_post",
    "stamps_writeback_pre", "stamps_writeback_stm", "stamps_writeback_ldr", "stamps_writeback_push", "stamps_writeback_stm2", "wait_1", "wait_2",
    "wait_3", "wait_4", "wait_5", "wait_6", "wait_7",
    "wait_8", "debug", "nesting", "lazy_fp", "systick_first",
    "unmodelled", "faulting_loop", "setup_0", "cpu_bound",
};

INSTANTIATE_TEST_SUITE_P(Images, KeptAnswers,
                         ::testing::Combine(::testing::ValuesIn(kImages),
                                            ::testing::Values(Timing::instruction, Timing::cortex_m4, Timing::chip)),
                         [](const auto& info) {
                           std::string t(vboard::timing_name(std::get<1>(info.param)));
                           std::replace(t.begin(), t.end(), '-', '_');
                           return fmt::format("{}_{}", std::get<0>(info.param), t);
                         });

}  // namespace
