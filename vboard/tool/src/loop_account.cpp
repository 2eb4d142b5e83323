#include "vboard/loop_account.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "cli/input_error.h"
#include "vboard/thumb.h"

namespace vboard {

namespace {

constexpr std::size_t kMostBlocks = 8, kMostInstructions = 64;
constexpr int kWarmPasses = 4;

Address parse_where(const std::string& where, const ElfImage& image) {
  const auto number = [&](std::string_view text) -> std::optional<std::uint32_t> {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
      text.remove_prefix(2);
      base = 16;
    }
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
  };
  if (const auto a = number(where)) return *a & ~1u;
  const auto plus = where.find('+');
  const std::string name = where.substr(0, plus);
  const auto symbol = image.find(name);
  if (!symbol) throw cli::InputError(fmt::format("--explain-loop {}: no address and no symbol of the image", cli::shown(where)));
  std::uint32_t offset = 0;
  if (plus != std::string::npos) {
    const auto o = number(where.substr(plus + 1));
    if (!o) throw cli::InputError(fmt::format("--explain-loop {}: the offset is no number", cli::shown(where)));
    offset = *o;
  }
  return symbol->address + offset;
}

std::optional<thumb::Instruction> instruction_at(Address a, const MemoryQuery& memory) {
  const auto halfword = [&](Address h) -> std::optional<std::uint16_t> {
    const auto w = memory.flash_word(h & ~3u);
    if (!w) return std::nullopt;
    return static_cast<std::uint16_t>((h & 2u) ? *w >> 16 : *w & 0xFFFFu);
  };
  const auto first = halfword(a);
  if (!first) return std::nullopt;
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(*first), static_cast<std::uint8_t>(*first >> 8)};
  if (const auto second = halfword(a + 2)) {
    bytes.push_back(static_cast<std::uint8_t>(*second));
    bytes.push_back(static_cast<std::uint8_t>(*second >> 8));
  }
  const auto decoded = thumb::decode(a, bytes);
  if (decoded.empty()) return std::nullopt;
  return decoded.front();
}

// One model's account: passes run until they cost alike, then one more with the reads logged.
LoopAccount account(std::string model, TimingModel& timing, const LoopPath& loop) {
  LoopAccount a{std::move(model), std::nullopt, {}};
  std::vector<const CodeBlock*> path;
  for (const CodeBlock& b : loop.blocks) path.push_back(&b);
  const auto pass = [&] {
    std::uint64_t cycles = 0;
    for (std::size_t k = 0; k < path.size(); ++k) {
      const CodeBlock& before = *path[(k + path.size() - 1) % path.size()];
      const BlockCost c = timing.block(*path[k], before.address + before.bytes == path[k]->address);
      cycles += c.lead + c.cycles;
    }
    return cycles;
  };
  for (int k = 0; k < kWarmPasses; ++k) pass();
  const auto steady = timing.steady_pass(path);
  if (!steady) return a;
  // The reads of one pass, each at its cycle from the pass's start: a block's
  // times count from the end of the one before.
  std::vector<FlashRead> reads;
  std::uint64_t cycles = 0;
  std::int64_t block_start = 0;
  for (std::size_t k = 0; k < path.size(); ++k) {
    const CodeBlock& before = *path[(k + path.size() - 1) % path.size()];
    const std::size_t logged = reads.size();
    timing.log_flash_reads(&reads);
    const BlockCost c = timing.block(*path[k], before.address + before.bytes == path[k]->address);
    timing.log_flash_reads(nullptr);
    for (std::size_t r = logged; r < reads.size(); ++r) {
      reads[r].at += static_cast<std::int32_t>(block_start);
      reads[r].arrives += static_cast<std::int32_t>(block_start);
    }
    block_start += c.lead + c.cycles;
    cycles += c.lead + c.cycles;
  }
  a.cycles = cycles;
  a.reads = std::move(reads);
  return a;
}

}  // namespace

LoopPath find_loop(const std::string& where, const ElfImage& image, const MemoryQuery& memory, Address flash_base) {
  LoopPath loop;
  loop.head = parse_where(where, image);
  const std::string at = image.function_at(loop.head);
  loop.name = at.empty() ? fmt::format("0x{:08X}", loop.head) : at;
  const auto fail = [&](std::string_view why) {
    return cli::InputError(fmt::format("--explain-loop {} (0x{:08X}): {}", cli::shown(where), loop.head, why));
  };
  Address pc = loop.head;
  std::size_t instructions = 0;
  while (true) {
    if (loop.blocks.size() == kMostBlocks) throw fail("no branch back to it within 8 blocks");
    CodeBlock b{pc, 0, {}};
    std::optional<thumb::Branch> branch;
    while (!branch) {
      const auto i = instruction_at(pc, memory);
      if (!i) throw fail(fmt::format("the code at 0x{:08X} is not in flash", pc));
      if (++instructions > kMostInstructions) throw fail("no branch back to it within 64 instructions");
      b.instructions.push_back(*i);
      b.bytes += i->size;
      pc += i->size;
      branch = thumb::branch(*i);
    }
    loop.blocks.push_back(b);
    if (branch->kind != thumb::Branch::Kind::immediate)
      throw fail(fmt::format("the branch at 0x{:08X} goes to a register or a loaded address", pc - b.instructions.back().size));
    if (branch->target == loop.head) break;
    if (!branch->conditional) pc = branch->target;  // else the loop goes on past it
  }
  for (const CodeBlock& b : loop.blocks)
    for (const thumb::Instruction& i : b.instructions)
      for (const Address end : {i.address, i.address + i.size - 1}) {
        const Address line = flash_base + FlashTiming::line_of(end - flash_base);
        if (std::find(loop.lines.begin(), loop.lines.end(), line) == loop.lines.end()) loop.lines.push_back(line);
      }
  std::sort(loop.lines.begin(), loop.lines.end());
  return loop;
}

std::vector<LoopAccount> account_for(const LoopPath& loop, const Board& board, const MemoryQuery& memory,
                                     const ChipOptions& options) {
  std::vector<LoopAccount> out;
  for (const bool evicts : {true, false}) {
    ChipOptions chip = options;
    chip.not_taken_fetch_evicts = evicts;
    chip.reuse_runs = false;  // a kept run reads nothing
    const auto timing = make_timing_model(Timing::chip, board, memory, chip);
    out.push_back(account(evicts ? "chip, evicts" : "chip, keeps", *timing, loop));
  }
  for (const Timing t : {Timing::cortex_m4, Timing::instruction}) {
    const auto timing = make_timing_model(t, board, memory);
    out.push_back(account(std::string(timing_name(t)), *timing, loop));
  }
  return out;
}

std::string loop_table(const std::vector<LoopPath>& loops, const std::vector<std::vector<LoopAccount>>& accounts,
                       Address flash_base, std::uint32_t flash_acr) {
  const FlashSetup s = FlashSetup::from_acr(flash_acr);
  std::string out = fmt::format(
      "The loops a pass at a time, with the flash at {} wait state{}, prefetch {}, instruction cache {}, data cache {} "
      "(cycles a pass; the chip model's reads of the flash array in a pass: I an instruction fetch, D a data read, "
      "the line, and the cycles from the end of the pass before when the array starts it and when its data "
      "comes):\n\n",
      s.latency, s.latency == 1 ? "" : "s", s.prefetch ? "on" : "off", s.icache ? "on" : "off",
      s.dcache ? "on" : "off");
  out += "| loop | instructions | flash lines | `chip` (`evicts`) | its reads | `chip` (`keeps`) | its reads | "
         "`cortex-m4` | `instruction` |\n";
  out += "|---|---|---|---|---|---|---|---|---|\n";
  const auto cycles = [](const LoopAccount& a) {
    return a.cycles ? fmt::format("{}", *a.cycles) : std::string("passes differ");
  };
  const auto reads = [&](const LoopAccount& a) {
    if (!a.cycles) return std::string("-");
    if (a.reads.empty()) return std::string("none");
    std::string r;
    for (const FlashRead& f : a.reads)
      r += fmt::format("{}{} 0x{:08X} ({} to {})", r.empty() ? "" : ", ", f.data ? "D" : "I", flash_base + f.line,
                       f.at, f.arrives);
    return r;
  };
  for (std::size_t k = 0; k < loops.size(); ++k) {
    const LoopPath& l = loops[k];
    const auto& a = accounts[k];
    std::size_t n = 0;
    for (const CodeBlock& b : l.blocks) n += b.instructions.size();
    std::string lines;
    for (const Address line : l.lines) lines += fmt::format("{}0x{:08X}", lines.empty() ? "" : ", ", line);
    out += fmt::format("| `0x{:08X}` ({}) | {} in {} block{} | {} | {} | {} | {} | {} | {} | {} |\n", l.head, l.name, n,
                       l.blocks.size(), l.blocks.size() == 1 ? "" : "s", lines, cycles(a[0]), reads(a[0]),
                       cycles(a[1]), reads(a[1]), cycles(a[2]), cycles(a[3]));
  }
  return out;
}

}  // namespace vboard
