// Runs of code blocks kept with the state they started from, for a timing
// model whose cost of a block depends on a state it carries from block to
// block (a fetch queue, line buffers): the same block from the same state
// with the same setting runs the same, so its run is worked out once.
//
// States are numbered as they are first seen (equal states, the same
// number): a run is found by its block, the number of its start state, the
// model's setting and whether it followed on, at the cost of one lookup of
// an integer, and says the number of the state it ends in. A run may link
// to another of the same block (the same start worked out again once the
// run turned out to differ, a peripheral's wait states say).
//
// Everything is referred to by number and handle, never by pointer: when
// the table is full it is cleared whole (a new generation), and a handle of
// an older generation finds nothing. The caller keeps the states it still
// needs as values across a clear and numbers them again.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace vboard {

template <class State, class Result, class StateHash>
class KeptRuns {
 public:
  using StateId = std::uint32_t;

  struct Handle {
    std::uint32_t index = 0;
    std::uint32_t generation = 0;  // 0: none
    explicit operator bool() const { return generation != 0; }
    bool operator==(const Handle&) const = default;
  };
  // What a run is kept under: its block (the slot of the caller's table it
  // is in, and the serial of what the slot holds), its start state, the
  // model's setting (a small number the caller gives each) and whether the
  // block followed on from the one before; as two words.
  struct Key {
    std::uint64_t serial = 0;
    std::uint64_t start = 0;  // the slot, the setting, follows_on and the start state
    Key() = default;
    Key(std::uint32_t slot, std::uint64_t block_serial, StateId from, std::uint8_t setting, bool follows_on)
        : serial(block_serial),
          start(std::uint64_t{slot} << 41 | std::uint64_t{setting} << 33 | std::uint64_t{follows_on} << 32 | from) {}
    bool operator==(const Key&) const = default;
  };
  struct Run {
    Key key;
    Result result{};
    StateId after = 0;
    std::uint32_t starts_at = 0, starts_size = 0;  // the instructions' start cycles, in the pool
    std::uint32_t link_tag = 0;                    // the run linked from this one, and what it is for
    Handle link;
    std::array<Handle, 2> next{};  // the runs found for what came after this one lately, the latest first
  };

  static constexpr std::uint32_t kSlots = 1u << 23;  // a slot is below this

  // At most `states` states and `runs` runs (each at least 2) before a clear.
  KeptRuns(std::size_t states, std::size_t runs) : max_states_(states), max_runs_(runs) {
    if (states < 2 || runs < 2 || states > std::numeric_limits<StateId>::max() ||
        runs > std::numeric_limits<std::uint32_t>::max())
      throw std::invalid_argument("kept runs: a table needs room for at least two states and runs");
    ids_.reserve(std::min<std::size_t>(states, kReserve));
    index_.reserve(std::min<std::size_t>(runs, kReserve));
  }

  // The number of a state, numbered now if it is new (room(1, 0) first).
  StateId intern(const State& s) {
    const auto [it, fresh] = ids_.try_emplace(s, static_cast<StateId>(states_.size()));
    if (fresh) {
      states_.push_back(s);
      ++state_count_;
    }
    return it->second;
  }
  const State& state(StateId id) const { return states_.at(id); }

  // A run found: its handle, and the run itself for the moment (until the next keep()).
  struct Found {
    Handle handle;
    const Run* run = nullptr;
    explicit operator bool() const { return run != nullptr; }
  };
  // The run kept under `key` and found by it (not one only linked to), if any.
  Found find(const Key& key) const {
    const auto it = index_.find(key.start);
    if (it == index_.end() || runs_[it->second].key != key) return {};
    return {{it->second, generation_}, &runs_[it->second]};
  }
  // find(key) when `after` may be the run before it (the one that ended in
  // the key's start state): the runs found after that one lately are tried
  // first, and the one found is remembered.
  Found follow(Handle after, const Key& key) {
    // A handle of this generation names a run kept in it, and so do the handles that run holds.
    if (after.generation != generation_ || runs_[after.index].after != static_cast<StateId>(key.start)) return find(key);
    for (const Handle n : runs_[after.index].next)
      if (n && runs_[n.index].key == key) return {n, &runs_[n.index]};
    return find_after(after, key);
  }
  // Only the runs found after `after` lately (no lookup): what follow() tries first.
  // `found` (of this generation) was found by other means after `after`: followed() tries it first from now on.
  void found_after(Handle after, Handle found) {
    if (after.generation != generation_ || runs_[after.index].after != static_cast<StateId>(runs_[found.index].key.start))
      return;
    auto& next = runs_[after.index].next;
    next[1] = next[0];
    next[0] = found;
  }
  Found followed(Handle after, const Key& key) const {
    if (after.generation != generation_) return {};
    const Run& a = runs_[after.index];
    if (a.after != static_cast<StateId>(key.start)) return {};
    for (const Handle n : a.next)
      if (n && runs_[n.index].key == key) return {n, &runs_[n.index]};
    return {};
  }
  const Run* get(Handle h) const { return h.generation == generation_ ? &runs_[h.index] : nullptr; }
  std::span<const std::int32_t> starts(const Run& r) const { return {starts_.data() + r.starts_at, r.starts_size}; }
  // A run worked out (room(0, 1) first); found by its key when `indexed`,
  // in place of any older run of the same key.
  Found keep(const Key& key, const Result& result, StateId after, std::span<const std::int32_t> starts, bool indexed) {
    Run r;
    r.key = key;
    r.result = result;
    r.after = after;
    r.starts_at = static_cast<std::uint32_t>(starts_.size());
    r.starts_size = static_cast<std::uint32_t>(starts.size());
    starts_.insert(starts_.end(), starts.begin(), starts.end());
    const auto index = static_cast<std::uint32_t>(runs_.size());
    runs_.push_back(r);
    ++run_count_;
    if (indexed) index_.insert_or_assign(key.start, index);
    return {{index, generation_}, &runs_.back()};
  }
  // The run `from` leads to for `tag`; a link from a run no longer kept is none.
  void link(Handle from, std::uint32_t tag, Handle to) {
    if (from.generation != generation_ || to.generation != generation_) return;
    Run& r = runs_[from.index];
    r.link_tag = tag;
    r.link = to;
  }
  Found linked(Handle from, std::uint32_t tag) const {
    const Run* r = get(from);
    if (r == nullptr || r->link_tag != tag || !r->link) return {};
    return {r->link, &runs_[r->link.index]};
  }

  // Whether `states` more states and `runs` more runs fit before a clear.
  bool room(std::size_t states, std::size_t runs) const {
    return state_count_ + states <= max_states_ && run_count_ + runs <= max_runs_;
  }
  // Everything forgotten: every number and handle given so far means nothing.
  void clear() {
    ids_.clear();
    states_.clear();
    runs_.clear();
    starts_.clear();
    index_.clear();
    state_count_ = run_count_ = 0;
    ++generation_;
  }
  std::uint32_t generation() const { return generation_; }
  std::size_t states() const { return state_count_; }
  std::size_t runs() const { return run_count_; }

 private:
  static constexpr std::size_t kReserve = 1u << 12;
  [[gnu::noinline]] Found find_after(Handle after, const Key& key) {
    const Found found = find(key);
    if (found) {
      auto& next = runs_[after.index].next;
      next[1] = next[0];
      next[0] = found.handle;
    }
    return found;
  }
  std::size_t max_states_, max_runs_;
  std::size_t state_count_ = 0, run_count_ = 0;
  std::unordered_map<State, StateId, StateHash> ids_;
  std::vector<State> states_;
  std::vector<Run> runs_;
  std::vector<std::int32_t> starts_;
  std::unordered_map<std::uint64_t, std::uint32_t> index_;  // packed key -> run (its full key checked)
  std::uint32_t generation_ = 1;
};

}  // namespace vboard
