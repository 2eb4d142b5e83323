#include "vboard/fast_forward.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <span>

#include "vboard/debugger.h"

namespace vboard {

FastForward::FastForward(Cpu& cpu, Memory& memory, TimingModel& timing, Scheduler& scheduler, bool on,
                         bool keep_judgements)
    : cpu_(cpu),
      memory_(memory),
      timing_(timing),
      scheduler_(scheduler),
      on_(on),
      keep_(keep_judgements),
      cacheable_timing_(timing.cacheable()) {}

// At the head of a loop whose last pass has just run: the blocks since this
// one began, if they are a counted busy wait, and as many of its passes as
// stay in the loop and end before the next scheduling point, at once.
bool FastForward::skip(BlockInfo& head, const Debugger* debugger) {
  std::size_t length = 0;
  for (std::size_t k = 1; k <= std::min(length_, kLoopBlocks); ++k) {
    const Visit& v = history_[(next_ + kLoopBlocks - k) % kLoopBlocks];
    if (v.block->code.address != v.address) return false;  // the table's slot holds another block now
    if (v.block == &head) {
      length = k;
      break;
    }
  }
  return length != 0 && skip_passes(head, length, debugger);
}

// skip() for the loop of `length` blocks that `head` began.
bool FastForward::skip_passes(BlockInfo& head, std::size_t length, const Debugger* debugger) {
  std::array<const CodeBlock*, kLoopBlocks> path{};
  path[0] = &head.code;
  for (std::size_t k = 1; k < length; ++k)
    path[k] = &history_[(next_ + kLoopBlocks - length + k) % kLoopBlocks].block->code;
  const std::span<const CodeBlock* const> blocks(path.data(), length);
  const auto same_path = [&](const BlockInfo::WaitPath& p) {
    return p.length == length && std::equal(blocks.begin(), blocks.end(), p.blocks.begin(), [](const CodeBlock* b, const auto& a) {
             return b->address == a.first && b->bytes == a.second;
           });
  };
  const BlockInfo::WaitPath* judged = nullptr;
  if (keep_) {
    const auto it = std::find_if(head.wait_paths.begin(), head.wait_paths.end(), same_path);
    if (it != head.wait_paths.end()) judged = &*it;
  }
  if (judged == nullptr) {
    BlockInfo::WaitPath fresh;
    fresh.length = length;
    for (std::size_t k = 0; k < length; ++k) fresh.blocks[k] = {blocks[k]->address, blocks[k]->bytes};
    fresh.wait = BusyWait::recognise(blocks);
    if (fresh.wait && cacheable_timing_) fresh.cost = timing_.steady_pass(blocks);
    if (keep_) {
      if (head.wait_paths.size() == BlockInfo::kWaitPaths) head.wait_paths.erase(head.wait_paths.begin());
      head.wait_paths.push_back(std::move(fresh));
      judged = &head.wait_paths.back();
    } else {
      unkept_ = std::move(fresh);
      judged = &unkept_;
    }
  }
  if (!judged->wait) return false;
  const BusyWait& wait = *judged->wait;

  // The passes whose every block starts before the next scheduling point, as running them would show.
  std::optional<PassCost> now;
  if (!cacheable_timing_) now = timing_.steady_pass(blocks);
  const std::optional<PassCost>& pass = cacheable_timing_ ? judged->cost : now;
  if (!pass || pass->cycles == 0) return false;
  const std::uint64_t in_time = scheduler_.passes_in_time(pass->last_start, pass->cycles);
  if (in_time < 2) return false;

  // What the pass depends on (and the flags it leaves partly as they are);
  // with judgements kept, also what it writes, so that only what changes is written.
  const std::span<const Reg> in = keep_ ? wait.touched() : wait.inputs();
  std::array<std::uint32_t, 16> regs{};
  cpu_.read_regs(in, std::span(regs.data(), in.size()));
  BusyWait::State at;
  for (std::size_t k = 0; k < in.size(); ++k) {
    if (in[k] == Reg::apsr_nzcv) {
      at.nzcv = regs[k];
    } else {
      at.r[static_cast<unsigned>(in[k])] = regs[k];
    }
  }
  const Address word_at = at.r[wait.base_register()] + static_cast<Address>(wait.offset());
  const Memory::Area* a = memory_.area(word_at, 4);
  if ((word_at & 3u) != 0 || a == nullptr || !a->region.writable()) return false;
  if (debugger != nullptr && !debugger->may_skip_passes(blocks, word_at)) return false;
  std::uint8_t* word = a->bytes(word_at);
  std::memcpy(&at.word, word, 4);

  const auto [n, end] = wait.skip(at, in_time);
  if (n < 2) return false;
  std::array<Reg, 16> out{};
  std::array<std::uint32_t, 16> values{};
  std::size_t count = 0;
  for (unsigned written = wait.written_registers(); written != 0; written &= written - 1) {
    const auto r = static_cast<unsigned>(std::countr_zero(written));
    if (!keep_ || end.r[r] != at.r[r]) {
      out[count] = r_reg(r);
      values[count++] = end.r[r];
    }
  }
  // A write of the flags makes the engine look at its mode again: only when they change.
  if (wait.writes_flags() && (!keep_ || end.nzcv != at.nzcv)) {
    out[count] = Reg::apsr_nzcv;
    values[count++] = end.nzcv;
  }
  if (count != 0) cpu_.write_regs(std::span(out.data(), count), std::span(values.data(), count));
  if (wait.writes_word()) std::memcpy(word, &end.word, 4);
  scheduler_.charge_passes(n, pass->cycles, wait.instructions());
  passes_ += n;
  return true;
}

}  // namespace vboard
