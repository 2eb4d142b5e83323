// The machine running random short Thumb programs (thumb_program.h) placed
// at random addresses in flash and SRAM, under every timing model.
//
// Input: the bytes libFuzzer's FuzzedDataProvider draws the program from
// (where each piece goes, what each instruction is, whether the FPU, the
// flash's wait states and caches and a SysTick interrupt are set up), and
// whether counted busy waits are fast-forwarded.
// Every program is well formed and ends in "b .", so every run must come to
// its time limit without a fault, there, and the programs' results must not depend
// on how time is counted: r0-r7, SP, S0-S7 and the scratch area come out the
// same under `chip`, `cortex-m4` and `instruction`; and under `chip` the
// cycles and instructions are the same with runs reused or worked out each
// time, and with busy waits fast-forwarded or run pass by pass.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "elf_writer.h"  // tests/vboard
#include "fuzz_support.h"
#include "thumb_program.h"
#include "vboard/elf_image.h"
#include "vboard/machine.h"
#include "vboard/stm32f407_board.h"

namespace {

struct Variant {
  vboard::Timing timing;
  bool fast_forward;
  bool reuse_runs;
  const char* name;
};

struct Outcome {
  std::vector<std::uint32_t> state;  // registers, then the scratch area's words
  std::uint64_t cycles = 0, instructions = 0;
};

// Enough for the longest program at the flash's slowest, with room to spare.
constexpr long double kRunSeconds = 0.1L;

Outcome run(const vboard::ElfImage& image, const Variant& v, std::uint32_t end) {
  vboard::Stm32f407Board board;
  vboard::ChipOptions chip;
  chip.reuse_runs = v.reuse_runs;
  vboard::Machine machine(board, image, {v.timing, v.fast_forward, chip});
  const vboard::RunResult result = machine.run(kRunSeconds);
  if (result.outcome != vboard::Outcome::completed)
    fuzz::fail(std::string(v.name) + ": a well-formed program did not run to its end: " + result.report);
  fuzz::check((machine.cpu().reg(vboard::Reg::pc) & ~1u) == end,
              std::string(v.name) + ": the program did not come to its end in time");
  Outcome o;
  for (unsigned r = 0; r <= 7; ++r) o.state.push_back(machine.cpu().reg(vboard::r_reg(r)));
  o.state.push_back(machine.cpu().reg(vboard::Reg::sp));
  for (unsigned s = 0; s < 8; ++s) o.state.push_back(machine.cpu().reg(vboard::s_reg(s)));
  for (std::uint32_t a = 0; a < fuzz::ThumbProgram::kScratchBytes; a += 4)
    o.state.push_back(machine.peek(fuzz::ThumbProgram::kScratch + a, 4).value_or(0xDEADBEEF));
  o.cycles = machine.cycles();
  o.instructions = machine.instructions();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool fast_forward = in.ConsumeBool();
  const fuzz::ThumbProgram program = fuzz::make_thumb_program(in);
  static fuzz::ScratchFile file("program.elf");
  std::vector<vboard_test::LoadSegment> segments;
  for (const fuzz::Placed& p : program.pieces) segments.push_back({p.address, p.bytes});
  vboard_test::write_arm_elf(file.path(), segments);
  const auto image = vboard::ElfImage::load(file.path());

  using vboard::Timing;
  const Variant variants[] = {
      {Timing::chip, fast_forward, true, "chip"},
      {Timing::chip, !fast_forward, true, "chip, the other fast-forward"},
      {Timing::chip, fast_forward, false, "chip, every run worked out"},
      {Timing::cortex_m4, fast_forward, true, "cortex-m4"},
      {Timing::instruction, fast_forward, true, "instruction"},
  };
  const Outcome first = run(image, variants[0], program.end);
  for (std::size_t k = 1; k < std::size(variants); ++k) {
    const Outcome o = run(image, variants[k], program.end);
    fuzz::check(o.state == first.state, std::string(variants[k].name) + ": the program's results differ from chip's");
    if (variants[k].timing == Timing::chip) {
      fuzz::check(o.cycles == first.cycles, std::string(variants[k].name) + ": the cycles differ");
      fuzz::check(o.instructions == first.instructions, std::string(variants[k].name) + ": the instructions differ");
    }
  }
  return 0;
}
