#include "vboard/access_finder.h"

namespace vboard {

BlockAccesses::BlockAccesses(const CodeBlock& b, const MemoryQuery& memory) {
  const auto& code = b.instructions;
  const auto n = static_cast<std::uint16_t>(code.size());
  writes_.resize(n);
  // Registers whose value the block itself sets from a constant.
  std::array<std::optional<std::uint32_t>, 16> known{};
  unsigned conditional = 0;
  for (std::uint16_t k = 0; k < n; ++k) {
    const thumb::Instruction& i = code[k];
    writes_[k] = thumb::written_registers(i);
    const bool in_it = conditional > 0;
    if (conditional > 0) --conditional;
    if (const unsigned it = thumb::it_length(i)) conditional = it;
    const Address pc = (i.address + 4) & ~3u;

    if (const auto access = thumb::memory_access(i)) {
      Candidate c{k, *access, std::nullopt, false, n, in_it};
      const auto& a = c.access;
      const bool index_known = a.index == thumb::MemoryAccess::kNone || known[a.index];
      if ((a.base == 15 || known[a.base]) && index_known) {
        Address first = a.base == 15 ? pc : *known[a.base];
        if (!a.post_indexed) {
          first += static_cast<Address>(a.offset);
          if (a.index != thumb::MemoryAccess::kNone) first += *known[a.index] << a.shift;
        }
        if (a.decrement_before) first -= static_cast<Address>(a.size) * a.count;
        c.fixed = first;
        c.peripheral = !memory.in_memory(first, 1);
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
        candidates_.push_back(c);
      }
    }

    // What the instruction leaves in the registers it writes.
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
      if (known[rd]) constant = {{rd, (*known[rd] & 0xFFFFu) | imm16() << 16}};
    } else if (i.wide() && (i.hw1 & 0xFBEFu) == 0xF04Fu) {  // MOV.W imm
      constant = {{(i.hw2 >> 8) & 0xFu, thumb::expand_immediate(i.hw1, i.hw2)}};
    }
    for (unsigned r = 0; r < 16; ++r)
      if (writes_[k] & (1u << r)) known[r].reset();
    if (constant && !in_it && constant->first < 13) known[constant->first] = constant->second;
  }
  found_.resize(candidates_.size() + 1);
}

void AccessFinder::enter(const CodeBlock* code, std::optional<BlockAccesses>* accesses) {
  code_ = code;
  accesses_ = accesses;
  next_ = 0;
  seen_valid_ = false;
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
std::size_t AccessFinder::find(Address address, unsigned size, std::optional<std::uint32_t> stored, const Cpu& cpu,
                               const MemoryQuery& memory) {
  using Candidate = BlockAccesses::Candidate;
  if (!*accesses_) accesses_->emplace(*code_, memory);
  BlockAccesses& b = **accesses_;
  const bool store = stored.has_value();
  if (const auto& f = b.found_[next_]; f.valid && f.address == address && f.size == size && f.store == store) {
    const Candidate& c = b.candidates_[f.candidate];
    next_ = c.access.count > 1 ? f.candidate : f.candidate + 1u;
    seen_mask_ = 0;
    seen_at_ = c.index;
    seen_valid_ = true;
    return c.index;
  }
  std::array<std::uint32_t, 16> now{};
  std::uint16_t read = 0;
  const auto reg = [&](unsigned r) {
    if (!(read & (1u << r))) {
      now[r] = cpu.reg(r_reg(r));
      read = static_cast<std::uint16_t>(read | (1u << r));
    }
    return now[r];
  };
  const auto mask = [](unsigned bytes) { return bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1u; };
  // The registers of an address held at the candidate what they held at the last access.
  const auto seen = [&](const Candidate& c, std::uint16_t uses) {
    if (!seen_valid_ || (seen_mask_ & uses) != uses || c.index <= seen_at_) return false;
    for (std::uint16_t j = static_cast<std::uint16_t>(seen_at_ + 1); j < c.index; ++j)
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
    Address first = 0;
    bool certain = true;
    if (c.fixed) {
      first = *c.fixed;
    } else {
      const bool from_seen = seen(c, uses);
      certain = from_seen || c.clobbered_at >= code_->instructions.size();
      const auto value = [&](unsigned r) { return from_seen ? seen_[r] : reg(r); };
      first = a.base == 15 ? (code_->instructions[c.index].address + 4) & ~3u : value(a.base);
      if (!a.post_indexed) {
        first += static_cast<Address>(a.offset);
        if (a.index != thumb::MemoryAccess::kNone) first += value(a.index) << a.shift;
      }
      if (a.decrement_before) first -= static_cast<std::uint32_t>(a.size) * a.count;
    }
    certain = certain && !c.conditional;
    const Fit no{false, certain, c.fixed ? c.peripheral : !memory.in_memory(first, 1)};
    const std::uint32_t span = static_cast<std::uint32_t>(a.size) * a.count;
    if (a.store != store || address - first >= span || size > span) return no;
    // A store must have written what arrived (the stored register is read now: if it is the one, it holds it).
    if (!(c.fixed && certain) && store && a.value != thumb::MemoryAccess::kNone &&
        ((reg(a.value) & mask(a.size)) >> (8 * (address - first))) != (*stored & mask(size)))
      return no;
    return {true, certain, true};
  };

  const auto& candidates = b.candidates_;
  std::size_t found = candidates.size();
  bool certain = false, fixed_only = true;
  for (std::size_t j = next_; j < candidates.size(); ++j) {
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
    seen_valid_ = false;
    return next_ < candidates.size() ? candidates[next_].index : 0;
  }
  if (fixed_only) b.found_[next_] = {address, static_cast<std::uint8_t>(size), store, true, static_cast<std::uint16_t>(found)};
  const Candidate& c = candidates[found];
  if (!certain) {
    const std::uint16_t after = c.conditional ? c.index : c.clobbered_at;
    for (std::size_t m = found + 1; m < candidates.size(); ++m) {
      const Candidate& other = candidates[m];
      if (other.index <= after) continue;
      const Fit f = fit(other);
      if (f.covers) {
        ++guesses_;
        break;
      }
      if (f.certain && f.peripheral) break;
    }
  }
  next_ = c.access.count > 1 ? found : found + 1;
  seen_ = now;
  seen_mask_ = read;
  seen_at_ = c.index;
  seen_valid_ = true;
  return c.index;
}

}  // namespace vboard
