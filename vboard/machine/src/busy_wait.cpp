#include "vboard/busy_wait.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace vboard {

namespace {

using Step = BusyWait::Step;
using Op = Step::Op;
constexpr unsigned kWord = 16, kNz = 17, kCv = 18, kLocations = 19;
constexpr unsigned kN = 31, kZ = 30, kC = 29, kV = 28;

bool flag(std::uint32_t nzcv, unsigned bit) { return (nzcv >> bit) & 1u; }

bool condition_passed(unsigned cond, std::uint32_t f) {
  bool r = false;
  switch (cond >> 1) {
    case 0: r = flag(f, kZ); break;
    case 1: r = flag(f, kC); break;
    case 2: r = flag(f, kN); break;
    case 3: r = flag(f, kV); break;
    case 4: r = flag(f, kC) && !flag(f, kZ); break;
    case 5: r = flag(f, kN) == flag(f, kV); break;
    case 6: r = !flag(f, kZ) && flag(f, kN) == flag(f, kV); break;
    default: return true;
  }
  return (cond & 1u) ? !r : r;
}

// The flags a condition reads: NZ, CV or both.
std::pair<bool, bool> condition_reads(unsigned cond) {
  switch (cond >> 1) {
    case 0: case 2: return {true, false};  // EQ NE, MI PL
    case 1: case 3: return {false, true};  // CS CC, VS VC
    default: return {true, true};          // HI LS, GE LT, GT LE
  }
}

std::int32_t sign_extend(std::uint32_t v, unsigned bits) {
  const std::uint32_t m = 1u << (bits - 1);
  return static_cast<std::int32_t>((v ^ m) - m);
}

// What an instruction is to the loop: a step, a branch (with its target), or nothing the interpreter runs.
struct Decoded {
  enum class Kind { step, branch, unconditional, nothing, unknown } kind = Kind::unknown;
  Step step;
  std::uint32_t target = 0;
};

Decoded decode(const thumb::Instruction& i) {
  Decoded d;
  const auto st = [&](Op op, unsigned rd, unsigned rn, bool nz, bool cv) {
    d.kind = Decoded::Kind::step;
    d.step.op = op;
    d.step.rd = static_cast<std::uint8_t>(rd);
    d.step.rn = static_cast<std::uint8_t>(rn);
    d.step.sets_nz = nz;
    d.step.sets_cv = cv;
  };
  const std::uint16_t h = i.hw1;
  if (!i.wide()) {
    if ((h >> 6) == 0) {  // MOVS Rd, Rm (LSL #0)
      st(Op::move, h & 7u, (h >> 3) & 7u, true, false);
      d.step.immediate = false;
    } else if ((h >> 11) == 0b00011) {  // ADDS/SUBS register or 3-bit immediate
      st((h & 0x0200u) ? Op::subtract : Op::add, h & 7u, (h >> 3) & 7u, true, true);
      d.step.immediate = h & 0x0400u;
      if (d.step.immediate) d.step.imm = (h >> 6) & 7u;
      else d.step.rm = static_cast<std::uint8_t>((h >> 6) & 7u);
    } else if ((h >> 13) == 0b001) {  // MOVS, CMP, ADDS, SUBS with an 8-bit immediate
      const unsigned rdn = (h >> 8) & 7u;
      static constexpr Op kOps[4] = {Op::move, Op::compare, Op::add, Op::subtract};
      const Op op = kOps[(h >> 11) & 3u];
      st(op, rdn, rdn, true, op != Op::move);
      d.step.imm = h & 0xFFu;
    } else if ((h & 0xFFC0u) == 0x4280u || (h & 0xFFC0u) == 0x42C0u) {  // CMP, CMN (low registers)
      st((h & 0x0040u) ? Op::compare_negative : Op::compare, 0, h & 7u, true, true);
      d.step.immediate = false;
      d.step.rm = static_cast<std::uint8_t>((h >> 3) & 7u);
    } else if ((h & 0xFF00u) == 0x4500u || (h & 0xFF00u) == 0x4600u) {  // CMP, MOV (high registers)
      const unsigned rn = ((h >> 4) & 8u) | (h & 7u), rm = (h >> 3) & 0xFu;
      if (rn >= 13 || rm >= 13) return d;
      if ((h & 0xFF00u) == 0x4500u) {
        st(Op::compare, 0, rn, true, true);
        d.step.immediate = false;
        d.step.rm = static_cast<std::uint8_t>(rm);
      } else {
        st(Op::move, rn, rm, false, false);
        d.step.immediate = false;
      }
    } else if ((h >> 11) == 0b01101 || (h >> 11) == 0b01100) {  // LDR, STR word immediate
      st((h & 0x0800u) ? Op::load : Op::store, h & 7u, (h >> 3) & 7u, false, false);
      d.step.imm = ((h >> 6) & 0x1Fu) * 4;
    } else if ((h >> 11) == 0b10011 || (h >> 11) == 0b10010) {  // LDR, STR SP-relative
      st((h & 0x0800u) ? Op::load : Op::store, (h >> 8) & 7u, 13, false, false);
      d.step.imm = (h & 0xFFu) * 4;
    } else if (h == 0xBF00u) {  // NOP
      d.kind = Decoded::Kind::nothing;
    } else if ((h >> 12) == 0b1101 && ((h >> 8) & 0xFu) < 14) {  // B<cond>
      d.kind = Decoded::Kind::branch;
      d.step.op = Op::branch;
      d.step.cond = static_cast<std::uint8_t>((h >> 8) & 0xFu);
      d.target = i.address + 4 + static_cast<std::uint32_t>(sign_extend(h & 0xFFu, 8) * 2);
    } else if ((h >> 11) == 0b11100) {  // B
      d.kind = Decoded::Kind::unconditional;
      d.target = i.address + 4 + static_cast<std::uint32_t>(sign_extend(h & 0x7FFu, 11) * 2);
    }
    return d;
  }
  const std::uint16_t h2 = i.hw2;
  const unsigned rn = h & 0xFu, rt = h2 >> 12, rd = (h2 >> 8) & 0xFu;
  if ((h & 0xFFE0u) == 0xF8C0u && rn < 15 && rt < 13) {  // LDR.W, STR.W with a 12-bit immediate
    st((h & 0x0010u) ? Op::load : Op::store, rt, rn, false, false);
    d.step.imm = h2 & 0xFFFu;
  } else if ((h & 0xFFE0u) == 0xF840u && rn < 15 && rt < 13 && (h2 & 0x0F00u) == 0x0C00u) {  // offset ± imm8
    st((h & 0x0010u) ? Op::load : Op::store, rt, rn, false, false);
    d.step.imm = static_cast<std::uint32_t>(-static_cast<std::int32_t>(h2 & 0xFFu));
  } else if ((h & 0xFA00u) == 0xF000u && !(h2 & 0x8000u)) {  // data processing with a modified immediate
    const unsigned op = (h >> 5) & 0xFu;
    const bool s = h & 0x0010u;
    if (rn >= 13 && !(op == 0b0010 && rn == 15)) return d;
    const std::uint32_t imm = thumb::expand_immediate(h, h2);
    if (op == 0b1000 || op == 0b1101) {  // ADD, SUB; CMN, CMP with Rd = PC
      if (rd == 15 && s) {
        st(op == 0b1000 ? Op::compare_negative : Op::compare, 0, rn, true, true);
      } else if (rd < 13) {
        st(op == 0b1000 ? Op::add : Op::subtract, rd, rn, s, s);
      } else {
        return d;
      }
      d.step.imm = imm;
    } else if (op == 0b0010 && rn == 15 && !s && rd < 13) {  // MOV.W (a set carry of the immediate is not wanted)
      st(Op::move, rd, 0, false, false);
      d.step.imm = imm;
    }
  } else if (((h & 0xFBF0u) == 0xF200u || (h & 0xFBF0u) == 0xF2A0u) && !(h2 & 0x8000u) && rn < 13 && rd < 13) {  // ADDW, SUBW
    st((h & 0x0080u) ? Op::subtract : Op::add, rd, rn, false, false);
    d.step.imm = ((h >> 10) & 1u) << 11 | ((h2 >> 12) & 7u) << 8 | (h2 & 0xFFu);
  } else if ((h & 0xFBF0u) == 0xF240u && !(h2 & 0x8000u) && rd < 13) {  // MOVW
    st(Op::move, rd, 0, false, false);
    d.step.imm = (h & 0xFu) << 12 | ((h >> 10) & 1u) << 11 | ((h2 >> 12) & 7u) << 8 | (h2 & 0xFFu);
  } else if ((h & 0xF800u) == 0xF000u && (h2 & 0xD000u) == 0x8000u && ((h >> 6) & 0xFu) < 14) {  // B<cond>.W
    const std::uint32_t imm = ((h >> 10) & 1u) << 20 | ((h2 >> 11) & 1u) << 19 | ((h2 >> 13) & 1u) << 18 |
                              (h & 0x3Fu) << 12 | (h2 & 0x7FFu) << 1;
    d.kind = Decoded::Kind::branch;
    d.step.op = Op::branch;
    d.step.cond = static_cast<std::uint8_t>((h >> 6) & 0xFu);
    d.target = i.address + 4 + static_cast<std::uint32_t>(sign_extend(imm, 21));
  } else if ((h & 0xF800u) == 0xF000u && (h2 & 0xD000u) == 0x9000u) {  // B.W
    const std::uint32_t s = (h >> 10) & 1u;
    const std::uint32_t i1 = ~((h2 >> 13) ^ s) & 1u, i2 = ~((h2 >> 11) ^ s) & 1u;
    const std::uint32_t imm = s << 24 | i1 << 23 | i2 << 22 | (h & 0x3FFu) << 12 | (h2 & 0x7FFu) << 1;
    d.kind = Decoded::Kind::unconditional;
    d.target = i.address + 4 + static_cast<std::uint32_t>(sign_extend(imm, 25));
  }
  return d;
}

// The locations a step reads and writes, over registers 0-14, the word, NZ and CV.
std::uint32_t reads(const Step& s) {
  switch (s.op) {
    case Op::move: return s.immediate ? 0 : 1u << s.rn;
    case Op::add: case Op::subtract: case Op::compare: case Op::compare_negative:
      return 1u << s.rn | (s.immediate ? 0 : 1u << s.rm);
    case Op::load: return 1u << kWord;
    case Op::store: return 1u << s.rd;
    case Op::branch: {
      const auto [nz, cv] = condition_reads(s.cond);
      return (nz ? 1u << kNz : 0) | (cv ? 1u << kCv : 0);
    }
  }
  return 0;
}

std::uint32_t writes(const Step& s) {
  std::uint32_t w = (s.sets_nz ? 1u << kNz : 0) | (s.sets_cv ? 1u << kCv : 0);
  switch (s.op) {
    case Op::move: case Op::add: case Op::subtract: case Op::load: w |= 1u << s.rd; break;
    case Op::store: w |= 1u << kWord; break;
    default: break;
  }
  return w;
}

// How a value depends on the carried one v: not at all, v + k, or -v + k.
enum class Kind : std::uint8_t { dead, invariant, plus, minus };

Kind negate(Kind k) { return k == Kind::plus ? Kind::minus : k == Kind::minus ? Kind::plus : k; }

// The kind of a + b (or a - b); nothing when v's coefficient would be other than 0 or ±1.
std::optional<Kind> combine(Kind a, Kind b, bool subtract) {
  if (subtract) b = negate(b);
  if (a == Kind::dead || b == Kind::dead) return std::nullopt;
  if (a == Kind::invariant) return b;
  if (b == Kind::invariant) return a;
  if (a != b) return Kind::invariant;  // v - v
  return std::nullopt;                 // 2v
}

// A step's operands and result, as the interpreter saw them (left unset until it runs).
struct Values {
  std::uint32_t a, b, result;
};

}  // namespace

std::optional<BusyWait> BusyWait::recognise(std::span<const CodeBlock* const> path) {
  constexpr std::size_t kMaxBlocks = 4;
  if (path.empty() || path.size() > kMaxBlocks) return std::nullopt;
  BusyWait w;
  // The steps of one pass, with the way each branch must go to stay.
  for (std::size_t k = 0; k < path.size(); ++k) {
    const CodeBlock& b = *path[k];
    const std::uint32_t next = path[(k + 1) % path.size()]->address;
    if (b.instructions.empty()) return std::nullopt;
    w.instructions_ += b.instructions.size();
    for (std::size_t n = 0; n < b.instructions.size(); ++n) {
      const bool last = n + 1 == b.instructions.size();
      const Decoded d = decode(b.instructions[n]);
      const std::uint32_t fall_through = b.instructions[n].address + b.instructions[n].size;
      switch (d.kind) {
        case Decoded::Kind::unknown: return std::nullopt;
        case Decoded::Kind::nothing: break;
        case Decoded::Kind::step: w.steps_.push_back(d.step); break;
        case Decoded::Kind::unconditional:
          if (!last || d.target != next) return std::nullopt;
          break;
        case Decoded::Kind::branch: {
          if (!last) return std::nullopt;
          if (d.target == fall_through) break;  // both ways lead on
          if (d.target != next && fall_through != next) return std::nullopt;
          Step s = d.step;
          s.stays_when = d.target == next;
          w.steps_.push_back(s);
          break;
        }
      }
      if (last && d.kind != Decoded::Kind::unconditional && d.kind != Decoded::Kind::branch && fall_through != next)
        return std::nullopt;
    }
  }
  if (w.steps_.size() > kMaxSteps) return std::nullopt;

  // Memory: the one word, at an address register the loop never writes.
  bool memory = false;
  std::uint32_t written = 0, live_in = 0;
  for (const Step& s : w.steps_) {
    if (s.op == Op::load || s.op == Op::store) {
      const auto offset = static_cast<std::int32_t>(s.imm);
      if (memory && (s.rn != w.base_ || offset != w.offset_)) return std::nullopt;
      memory = true;
      w.base_ = s.rn;
      w.offset_ = offset;
    }
    live_in |= reads(s) & ~written;
    written |= writes(s);
  }
  if (!memory || (written & (1u << w.base_)) || (w.offset_ & 3) != 0 || !(written & (1u << kWord))) return std::nullopt;
  // One value carries from pass to pass; the flags never do.
  const std::uint32_t carried = live_in & written;
  if ((live_in & (1u << kNz | 1u << kCv)) != 0 || std::popcount(carried) != 1) return std::nullopt;
  w.carried_ = static_cast<unsigned>(std::countr_zero(carried));
  w.written_ = static_cast<std::uint16_t>(written & 0x7FFFu);
  w.reads_ = static_cast<std::uint16_t>((live_in & 0x7FFFu) | (1u << w.base_));
  w.writes_flags_ = (written & (1u << kNz | 1u << kCv)) != 0;
  w.writes_word_ = true;

  // How every value depends on the carried one, and which of the loop's
  // decisions it steps.
  std::array<Kind, kLocations> kind{};
  kind.fill(Kind::dead);
  for (unsigned l = 0; l < kLocations; ++l)
    if (live_in & (1u << l)) kind[l] = Kind::invariant;
  kind[w.carried_] = Kind::plus;
  struct Setter {
    std::size_t step;
    Kind a, b, result;
  };
  std::optional<Setter> nz, cv;
  for (std::size_t n = 0; n < w.steps_.size(); ++n) {
    const Step& s = w.steps_[n];
    const Kind second = s.immediate ? Kind::invariant : kind[s.rm];
    std::optional<Kind> result;
    switch (s.op) {
      case Op::move: result = s.immediate ? Kind::invariant : kind[s.rn]; break;
      case Op::add: case Op::compare_negative: result = combine(kind[s.rn], second, false); break;
      case Op::subtract: case Op::compare: result = combine(kind[s.rn], second, true); break;
      case Op::load: result = kind[kWord]; break;
      case Op::store: result = kind[s.rd]; break;
      case Op::branch: {
        const auto [reads_nz, reads_cv] = condition_reads(s.cond);
        if ((s.cond >> 1) == 3) return std::nullopt;  // VS, VC
        if (reads_nz && reads_cv && nz->step != cv->step) return std::nullopt;
        const Setter& by = reads_nz ? *nz : *cv;
        for (const auto& [what, k] : {std::pair{0u, by.a}, std::pair{1u, by.b}, std::pair{2u, by.result}})
          if (k == Kind::plus || k == Kind::minus) w.progressing_.push_back({by.step, what, k == Kind::minus});
        continue;
      }
    }
    if (!result || *result == Kind::dead) return std::nullopt;
    const Kind a = s.op == Op::move ? *result : s.op == Op::load || s.op == Op::store ? *result : kind[s.rn];
    if (s.sets_nz) nz = Setter{n, a, s.op == Op::move ? *result : second, *result};
    if (s.sets_cv) cv = Setter{n, a, second, *result};
    if (s.op != Op::compare && s.op != Op::compare_negative) kind[s.op == Op::store ? kWord : s.rd] = *result;
  }
  if (kind[w.carried_] != Kind::plus) return std::nullopt;
  for (unsigned r = 0; r < 15; ++r) {
    if (w.reads_ & (1u << r)) w.inputs_[w.input_count_++] = r_reg(r);
    if ((w.reads_ | w.written_) & (1u << r)) w.touched_[w.touched_count_++] = r_reg(r);
  }
  if (w.writes_flags_) {
    w.inputs_[w.input_count_++] = Reg::apsr_nzcv;
    w.touched_[w.touched_count_++] = Reg::apsr_nzcv;
  }
  return w;
}

bool BusyWait::can_be_in_one(const CodeBlock& block) {
  if (block.instructions.empty()) return false;
  for (std::size_t n = 0; n < block.instructions.size(); ++n) {
    const Decoded d = decode(block.instructions[n]);
    if (d.kind == Decoded::Kind::unknown) return false;
    const bool branches = d.kind == Decoded::Kind::unconditional || d.kind == Decoded::Kind::branch;
    if (branches && n + 1 != block.instructions.size()) return false;
  }
  return true;
}

std::uint32_t BusyWait::carried(const State& s) const { return carried_ == kWord ? s.word : s.r[carried_]; }

BusyWait::State BusyWait::with_carried(State s, std::uint32_t v) const {
  (carried_ == kWord ? s.word : s.r[carried_]) = v;
  return s;
}

namespace {

std::uint32_t with_nz(std::uint32_t nzcv, std::uint32_t r) {
  return (nzcv & ~(1u << kN | 1u << kZ)) | (r & 0x80000000u) | (r == 0 ? 1u << kZ : 0u);
}
std::uint32_t with_cv(std::uint32_t nzcv, bool c, bool v) {
  return (nzcv & ~(1u << kC | 1u << kV)) | (c ? 1u << kC : 0u) | (v ? 1u << kV : 0u);
}

// One pass; with kValues, values receives each step's operands and result
// (a move's: its value, 0 and its value; a load's, a store's and a branch's: zeros).
template <bool kValues>
BusyWait::Pass interpret(std::span<const Step> steps, const BusyWait::State& from, Values* values) {
  BusyWait::Pass pass{false, from};
  BusyWait::State& s = pass.end;
  std::uint32_t nzcv = s.nzcv;
  for (std::size_t n = 0; n < steps.size(); ++n) {
    const Step& st = steps[n];
    switch (st.op) {
      case Op::move: {
        const std::uint32_t r = st.immediate ? st.imm : s.r[st.rn];
        s.r[st.rd] = r;
        if (st.sets_nz) nzcv = with_nz(nzcv, r);
        if constexpr (kValues) values[n] = {r, 0, r};
        break;
      }
      case Op::add:
      case Op::compare_negative: {
        const std::uint32_t a = s.r[st.rn], b = st.immediate ? st.imm : s.r[st.rm], r = a + b;
        if (st.sets_nz) nzcv = with_nz(nzcv, r);
        if (st.sets_cv) nzcv = with_cv(nzcv, r < a, ((a ^ r) & (b ^ r)) >> 31);
        if (st.op == Op::add) s.r[st.rd] = r;
        if constexpr (kValues) values[n] = {a, b, r};
        break;
      }
      case Op::subtract:
      case Op::compare: {
        const std::uint32_t a = s.r[st.rn], b = st.immediate ? st.imm : s.r[st.rm], r = a - b;
        if (st.sets_nz) nzcv = with_nz(nzcv, r);
        if (st.sets_cv) nzcv = with_cv(nzcv, a >= b, ((a ^ b) & (a ^ r)) >> 31);
        if (st.op == Op::subtract) s.r[st.rd] = r;
        if constexpr (kValues) values[n] = {a, b, r};
        break;
      }
      case Op::load:
        s.r[st.rd] = s.word;
        if constexpr (kValues) values[n] = {0, 0, 0};
        break;
      case Op::store:
        s.word = s.r[st.rd];
        if constexpr (kValues) values[n] = {0, 0, 0};
        break;
      case Op::branch:
        if (condition_passed(st.cond, nzcv) != st.stays_when) {
          s.nzcv = nzcv;
          return pass;
        }
        if constexpr (kValues) values[n] = {0, 0, 0};
        break;
    }
  }
  s.nzcv = nzcv;
  pass.stays = true;
  return pass;
}

// Passes j = 0, 1, ... for which q + j * d stays on one side of both the
// unsigned and the signed wrap.
std::uint64_t unwrapped(std::uint32_t q, std::int64_t d) {
  if (d == 0) return std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t step = static_cast<std::uint64_t>(d > 0 ? d : -d);
  const std::uint64_t u = q;
  const std::int64_t s = static_cast<std::int32_t>(q);
  const std::uint64_t room_u = d > 0 ? 0xFFFFFFFFu - u : u;
  const std::uint64_t room_s = static_cast<std::uint64_t>(d > 0 ? 0x7FFFFFFF - s : s + 0x80000000LL);
  return std::min(room_u, room_s) / step + 1;
}

}  // namespace

BusyWait::Pass BusyWait::run(const State& at) const { return interpret<false>(steps_, at, nullptr); }

BusyWait::Skip BusyWait::skip(const State& at, std::uint64_t limit) const {
  Skip none{0, at};
  if (limit == 0) return none;
  std::array<Values, kMaxSteps> values;  // (every step's, once the pass stays)
  const Pass first = interpret<true>(steps_, at, values.data());
  if (!first.stays) return none;
  if (limit == 1) return {1, first.end};
  const std::uint32_t v0 = carried(at);
  const std::uint32_t c = carried(first.end) - v0;
  if (c == 0) return {1, first.end};
  const std::int64_t step = static_cast<std::int32_t>(c);

  // Within passes where none of the values the decisions depend on wraps
  // (as an unsigned or a signed number), each decision holds on a stretch
  // from the first pass on: it is a threshold of values that step the same
  // way every pass. That holds for EQ and NE too: the value compared with
  // zero (the flag-setting result) crosses zero only where it wraps as an
  // unsigned number, at the window's end.
  std::uint64_t n = limit;
  for (const Watch& w : progressing_) {
    const Values& v = values[w.step];
    const std::uint32_t q = w.what == 0 ? v.a : w.what == 1 ? v.b : v.result;
    n = std::min(n, unwrapped(q, w.negative ? -step : step));  // v + k steps by c, -v + k by -c
  }
  if (n <= 1) return {1, first.end};
  // Pass j starts with the carried value v0 + j * c and the rest as now.
  const auto pass = [&](std::uint64_t j) {
    return interpret<false>(steps_, with_carried(at, v0 + static_cast<std::uint32_t>(j) * c), nullptr);
  };
  if (Pass last = pass(n - 1); last.stays) return {n, last.end};
  std::uint64_t good = 0, bad = n - 1;  // pass `good` stays, pass `bad` leaves
  while (bad - good > 1) {
    const std::uint64_t mid = good + (bad - good) / 2;
    (pass(mid).stays ? good : bad) = mid;
  }
  return {bad, pass(bad - 1).end};
}

}  // namespace vboard
