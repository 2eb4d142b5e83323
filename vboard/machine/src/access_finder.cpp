#include "vboard/access_finder.h"

#include <bit>

namespace vboard {

std::optional<Address> BlockConstants::address(const thumb::Instruction& i, const thumb::MemoryAccess& a) const {
  const bool index_known = a.index == thumb::MemoryAccess::kNone || known_[a.index];
  if ((a.base != 15 && !known_[a.base]) || !index_known) return std::nullopt;
  Address first = a.base == 15 ? (i.address + 4) & ~3u : *known_[a.base];
  if (!a.post_indexed) {
    first += static_cast<Address>(a.offset);
    if (a.index != thumb::MemoryAccess::kNone) first += *known_[a.index] << a.shift;
  }
  if (a.decrement_before) first -= static_cast<Address>(a.size) * a.count;
  return first;
}

void BlockConstants::step(const thumb::Instruction& i, bool in_it, const MemoryQuery& memory) {
  // What the instruction leaves in the registers it writes.
  const Address pc = (i.address + 4) & ~3u;
  std::optional<std::pair<unsigned, std::uint32_t>> constant;
  const auto imm16 = [&] {
    return (i.hw1 & 0xFu) << 12 | ((i.hw1 >> 10) & 1u) << 11 | ((i.hw2 >> 12) & 7u) << 8 | (i.hw2 & 0xFFu);
  };
  if (!i.wide() && (i.hw1 >> 11) == 0b01001) {  // LDR literal
    if (auto v = memory.flash_word(pc + (i.hw1 & 0xFFu) * 4)) constant = {{(i.hw1 >> 8) & 7u, *v}};
  } else if (!i.wide() && (i.hw1 >> 11) == 0b00100) {  // MOVS imm8
    constant = {{(i.hw1 >> 8) & 7u, i.hw1 & 0xFFu}};
  } else if (!i.wide() && (i.hw1 >> 11) == 0b10100) {  // ADR
    constant = {{(i.hw1 >> 8) & 7u, pc + (i.hw1 & 0xFFu) * 4}};
  } else if (i.wide() && (i.hw1 & 0xFF7Fu) == 0xF85Fu) {  // LDR.W literal
    const std::uint32_t imm = i.hw2 & 0xFFFu;
    if (auto v = memory.flash_word((i.hw1 & 0x0080u) ? pc + imm : pc - imm)) constant = {{i.hw2 >> 12, *v}};
  } else if (i.wide() && (i.hw1 & 0xFBF0u) == 0xF240u) {  // MOVW
    constant = {{(i.hw2 >> 8) & 0xFu, imm16()}};
  } else if (i.wide() && (i.hw1 & 0xFBF0u) == 0xF2C0u) {  // MOVT
    const unsigned rd = (i.hw2 >> 8) & 0xFu;
    if (known_[rd]) constant = {{rd, (*known_[rd] & 0xFFFFu) | imm16() << 16}};
  } else if (i.wide() && (i.hw1 & 0xFBEFu) == 0xF04Fu) {  // MOV.W imm
    constant = {{(i.hw2 >> 8) & 0xFu, thumb::expand_immediate(i.hw1, i.hw2)}};
  }
  const std::uint16_t written = thumb::written_registers(i);
  for (unsigned r = 0; r < 16; ++r)
    if (written & (1u << r)) known_[r].reset();
  if (constant && !in_it && constant->first < 13) known_[constant->first] = constant->second;
}

std::optional<std::size_t> fixed_access_at(const CodeBlock& code, Address address, const MemoryQuery& memory) {
  BlockConstants known;
  unsigned conditional = 0;
  for (std::size_t k = 0; k < code.instructions.size(); ++k) {
    const thumb::Instruction& i = code.instructions[k];
    const bool in_it = conditional > 0;
    if (conditional > 0) --conditional;
    if (const unsigned it = thumb::it_length(i)) conditional = it;
    if (const auto access = thumb::memory_access(i)) {
      const auto first = known.address(i, *access);
      if (first && address - *first < static_cast<Address>(access->size) * access->count) return k;
    }
    known.step(i, in_it, memory);
  }
  return std::nullopt;
}

BlockAccesses::BlockAccesses(const CodeBlock& b, const MemoryQuery& memory) {
  const auto& code = b.instructions;
  const auto n = static_cast<std::uint16_t>(code.size());
  writes_.resize(n);
  BlockConstants known;
  unsigned conditional = 0;
  for (std::uint16_t k = 0; k < n; ++k) {
    const thumb::Instruction& i = code[k];
    writes_[k] = thumb::written_registers(i);
    const bool in_it = conditional > 0;
    if (conditional > 0) --conditional;
    if (const unsigned it = thumb::it_length(i)) conditional = it;

    if (const auto access = thumb::memory_access(i)) {
      Candidate c{k, *access, std::nullopt, false, n, in_it};
      const auto& a = c.access;
      if (const auto first = known.address(i, a)) {
        c.fixed = first;
        c.peripheral = !memory.in_memory(*first, 1);
      }
      // An access the block fixes in memory is never a peripheral's.
      if (!c.fixed || c.peripheral) {
        std::uint16_t uses = 0;
        if (a.base != 15) uses |= static_cast<std::uint16_t>(1u << a.base);
        if (a.index != thumb::MemoryAccess::kNone) uses |= static_cast<std::uint16_t>(1u << a.index);
        for (std::uint16_t j = k; j < n; ++j) {
          if (thumb::written_registers(code[j]) & uses) {
            c.clobbered_at = j;
            break;
          }
        }
        if (!c.fixed) address_registers_ = static_cast<std::uint16_t>(address_registers_ | uses);
        candidates_.push_back(c);
      }
    }
    known.step(i, in_it, memory);
  }
  found_.resize(candidates_.size() + 1);
}

std::size_t AccessFinder::find_again(BlockAccesses& b, std::size_t ordinal, Address address, unsigned size,
                                     std::optional<std::uint32_t> stored, const Cpu& cpu, const MemoryQuery& memory) {
  Answer* record = nullptr;
  if (reuse_ && ordinal < BlockAccesses::kMaxAnswers) {
    if (b.answers_.size() <= ordinal) b.answers_.resize(ordinal + 1);
    Answer& a = b.answers_[ordinal];
    if (a.valid && replay(a, b, address, size, stored, cpu)) return a.index;
    record = &a;
  }
  return search(b, address, size, stored, cpu, memory, record);
}

[[gnu::always_inline]] inline bool AccessFinder::same_state(const Answer& a) const {
  const State& s = a.in;
  if (s.next != state_.next || s.seen_valid != state_.seen_valid) return false;
  if (!s.seen_valid) return true;  // the registers seen are not looked at
  if (s.seen_at != state_.seen_at || (state_.seen_mask & a.looked_at) != (s.seen_mask & a.looked_at)) return false;
  for (std::uint32_t m = a.looked_at & s.seen_mask; m != 0; m &= m - 1) {
    const auto r = static_cast<unsigned>(std::countr_zero(m));
    if (s.seen[r] != state_.seen[r]) return false;
  }
  return true;
}

namespace {
std::uint32_t low_bytes(unsigned bytes) { return bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1u; }
bool store_matches(std::uint32_t reg, unsigned candidate_size, unsigned shift, std::uint32_t stored, unsigned size) {
  return ((reg & low_bytes(candidate_size)) >> shift) == (stored & low_bytes(size));
}
}  // namespace

// The search of a block's last run is taken again when it started from the
// same state, for the same access, and every register it read plays its
// part the same way: an address register holds the same value, a stored
// value compares with what arrived as it did. Then the search would go
// through the same candidates with the same outcomes.
[[gnu::always_inline]] inline bool AccessFinder::replay(const Answer& a, BlockAccesses& b, Address address,
                                                       unsigned size, std::optional<std::uint32_t> stored,
                                                       const Cpu& cpu) {
  if (a.address != address || a.size != size || a.store != stored.has_value() || !same_state(a)) return false;
  std::array<std::uint32_t, 16> values;  // (the first n are read)
  const std::size_t n = a.read_count;
  if (n == 1) {
    values[0] = cpu.reg(a.reads[0]);
  } else if (n > 1) {
    cpu.read_regs(std::span(a.reads.data(), n), std::span(values.data(), n));
  }
  for (std::size_t k = 0; k < a.address_count; ++k)
    if (values[a.address_at[k]] != a.address_values[k]) return false;
  for (std::size_t k = 0; k < a.check_count; ++k) {
    const BlockAccesses::StoreCheck& c = a.checks[k];
    if (store_matches(values[c.reg], c.candidate_size, c.shift, *stored, size) != c.matched) return false;
  }
  if (a.guessed) ++guesses_;
  if (a.fixed_only)
    b.found_[a.in.next] = {address, static_cast<std::uint8_t>(size), stored.has_value(), true, a.candidate};
  if (a.found) {
    // As the search leaves it: the registers it read, as they are now (a
    // register outside seen_mask is never looked at, whatever it holds).
    state_.next = a.out.next;
    state_.seen_mask = a.out.seen_mask;
    state_.seen_at = a.out.seen_at;
    state_.seen_valid = a.out.seen_valid;
    for (std::size_t k = 0; k < n; ++k) state_.seen[static_cast<unsigned>(a.reads[k])] = values[k];
  } else {
    state_.seen_valid = false;
  }
  return true;
}

// Of the block's memory instructions after the one that made the last
// access, the accessing one is the first whose address covers this access.
// Where an instruction's address is certain (fixed by the block itself, or
// made of registers seen at the last access and not written since, or of
// registers the rest of the block never writes), it covers the access or
// not, and one of peripheral address that does not would have come first:
// the search ends there. Other addresses are worked out from the present
// registers; those can fit by chance: if a later instruction fits as well,
// the first is taken and the stamp counted as a guess.
std::size_t AccessFinder::search(BlockAccesses& b, Address address, unsigned size, std::optional<std::uint32_t> stored,
                                 const Cpu& cpu, const MemoryQuery& memory, Answer* record) {
  using Candidate = BlockAccesses::Candidate;
  const bool store = stored.has_value();
  const State in = state_;
  std::array<std::uint32_t, 16> now{};
  std::uint16_t read = 0, address_registers = 0;
  std::array<std::uint8_t, 16> order{};  // the registers in the order read
  std::size_t read_count = 0;
  std::array<BlockAccesses::StoreCheck, BlockAccesses::kMaxChecks> checks{};
  std::size_t check_count = 0;
  bool recordable = record != nullptr;
  const auto reg = [&](unsigned r) {
    if (!(read & (1u << r))) {
      now[r] = cpu.reg(r_reg(r));
      read = static_cast<std::uint16_t>(read | (1u << r));
      order[read_count++] = static_cast<std::uint8_t>(r);
    }
    return now[r];
  };
  // The registers of an address held at the candidate what they held at the last access.
  const auto seen = [&](const Candidate& c, std::uint16_t uses) {
    if (!state_.seen_valid || (state_.seen_mask & uses) != uses || c.index <= state_.seen_at) return false;
    for (std::uint16_t j = static_cast<std::uint16_t>(state_.seen_at + 1); j < c.index; ++j)
      if (b.writes_[j] & uses) return false;
    return true;
  };
  struct Fit {
    bool covers;      // this instruction can have made the access
    bool certain;     // its address is the one it used (or will use)
    bool peripheral;  // ... and that address is a peripheral's
  };
  const auto fit = [&](const Candidate& c) -> Fit {
    const thumb::MemoryAccess& a = c.access;
    std::uint16_t uses = 0;
    if (a.base != 15) uses |= static_cast<std::uint16_t>(1u << a.base);
    if (a.index != thumb::MemoryAccess::kNone) uses |= static_cast<std::uint16_t>(1u << a.index);
    const bool from_seen = !c.fixed && seen(c, uses);
    const bool certain = (c.fixed || from_seen || c.clobbered_at >= code_->instructions.size()) && !c.conditional;
    const std::uint32_t span = static_cast<std::uint32_t>(a.size) * a.count;
    const bool may_cover = a.store == store && size <= span;
    // Where it cannot have made the access, its address matters only if it is certain.
    if (!may_cover && !certain) return {false, false, false};
    Address first = 0;
    if (c.fixed) {
      first = *c.fixed;
    } else {
      const auto value = [&](unsigned r) {
        if (from_seen) return state_.seen[r];
        address_registers = static_cast<std::uint16_t>(address_registers | (1u << r));
        return reg(r);
      };
      first = a.base == 15 ? (code_->instructions[c.index].address + 4) & ~3u : value(a.base);
      if (!a.post_indexed) {
        first += static_cast<Address>(a.offset);
        if (a.index != thumb::MemoryAccess::kNone) first += value(a.index) << a.shift;
      }
      if (a.decrement_before) first -= static_cast<std::uint32_t>(a.size) * a.count;
    }
    const Fit no{false, certain, c.fixed ? c.peripheral : !memory.in_memory(first, 1)};
    if (!may_cover || address - first >= span) return no;
    // A store must have written what arrived (the stored register is read now: if it is the one, it holds it).
    if (!(c.fixed && certain) && store && a.value != thumb::MemoryAccess::kNone) {
      const auto shift = static_cast<std::uint8_t>(8 * (address - first));
      const bool matched = store_matches(reg(a.value), a.size, shift, *stored, size);
      if (check_count < checks.size()) {
        checks[check_count++] = {static_cast<std::uint8_t>(a.value), static_cast<std::uint8_t>(a.size), shift, matched};
      } else {
        recordable = false;
      }
      if (!matched) return no;
    }
    return {true, certain, true};
  };
  const auto remember = [&](std::size_t index, bool guessed, bool found, bool fixed_only, std::uint16_t candidate) {
    if (!recordable) return;
    Answer& r = *record;
    r.valid = true;
    r.in = in;
    r.looked_at = b.address_registers_;
    r.address = address;
    r.size = static_cast<std::uint8_t>(size);
    r.store = store;
    std::array<std::uint8_t, 16> place{};
    r.read_count = static_cast<std::uint8_t>(read_count);
    r.address_count = 0;
    for (std::size_t k = 0; k < read_count; ++k) {
      const unsigned reg_number = order[k];
      r.reads[k] = r_reg(reg_number);
      place[reg_number] = static_cast<std::uint8_t>(k);
      if (address_registers & (1u << reg_number)) {
        r.address_at[r.address_count] = static_cast<std::uint8_t>(k);
        r.address_values[r.address_count++] = now[reg_number];
      }
    }
    r.check_count = static_cast<std::uint8_t>(check_count);
    for (std::size_t k = 0; k < check_count; ++k) {
      r.checks[k] = checks[k];
      r.checks[k].reg = place[checks[k].reg];
    }
    r.index = index;
    r.guessed = guessed;
    r.found = found;
    r.fixed_only = fixed_only;
    r.candidate = candidate;
    r.out = state_;
  };
  const auto& candidates = b.candidates_;
  std::size_t found = candidates.size();
  bool certain = false, fixed_only = true;
  for (std::size_t j = state_.next; j < candidates.size(); ++j) {
    const Fit f = fit(candidates[j]);
    fixed_only = fixed_only && candidates[j].fixed && f.certain;
    if (f.covers) {
      found = j;
      certain = f.certain;
      break;
    }
    if (f.certain && f.peripheral) break;  // a certain peripheral access that is not this one would have come first
  }
  if (found == candidates.size()) {
    ++guesses_;
    state_.seen_valid = false;
    const std::size_t index = state_.next < candidates.size() ? candidates[state_.next].index : 0;
    remember(index, true, false, false, 0);
    return index;
  }
  if (fixed_only) {
    b.found_[state_.next] = {address, static_cast<std::uint8_t>(size), store, true, static_cast<std::uint16_t>(found)};
  }
  const Candidate& c = candidates[found];
  bool guessed = false;
  if (!certain) {
    const std::uint16_t after = c.conditional ? c.index : c.clobbered_at;
    for (std::size_t m = found + 1; m < candidates.size(); ++m) {
      const Candidate& other = candidates[m];
      if (other.index <= after) continue;
      const Fit f = fit(other);
      if (f.covers) {
        ++guesses_;
        guessed = true;
        break;
      }
      if (f.certain && f.peripheral) break;
    }
  }
  state_.next = c.access.count > 1 ? found : found + 1;
  state_.seen = now;
  state_.seen_mask = read;
  state_.seen_at = c.index;
  state_.seen_valid = true;
  remember(c.index, guessed, true, fixed_only, static_cast<std::uint16_t>(found));
  return c.index;
}

}  // namespace vboard
