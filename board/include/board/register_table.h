// Registers as data. Each register of a block is a row: its offset, reset
// value, the bits a write can change and how a write changes them; one piece
// of code serves every model's reads and writes from its rows. A row carries
// hooks only for what a row cannot say: a value computed on read, a side
// effect of reading, or what a write sets going beyond the register itself.
//
// The table is built at compile time with one row for every word of the
// block's span, so an access finds its row by offset / 4: no search, no
// allocation. A model whose registers the host names at constant addresses
// (the sample tick's) is served by unrolled_read() and unrolled_write()
// instead: the same rows, unrolled at compile time into one case each with
// its masks and hooks as constants, so that an access at a known offset folds
// to that row's own few instructions.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "board/peripheral.h"

namespace board {

enum class Access : std::uint8_t {
  absent,               // no register at this offset (a word the table leaves out)
  read_write,           // the writable bits take the written value
  write_one_to_clear,   // writing 1 to a writable bit clears it; 0 leaves it
  write_zero_to_clear,  // writing 0 to a writable bit clears it; 1 leaves it
  read_only,            // writes change nothing
  write_only,           // reads return 0; a write stores as read_write, for a hook to act on
};

// A write, as a hook sees it after the table's rule has stored it.
struct Written {
  std::uint32_t offset;
  std::uint32_t before;  // the stored value before the write
  std::uint32_t data;    // the bits written: value & lanes
  std::uint32_t lanes;   // the byte lanes written, as a bit mask
  bool operator==(const Written&) const = default;
};

template <typename Model>
struct RegisterRow {
  std::uint32_t offset = 0;
  std::uint32_t reset = 0;
  std::uint32_t writable = 0;  // bits a write can change (set or clear, as the access says)
  Access access = Access::read_write;
  // What a read returns, given what is stored (default: the stored value, or
  // 0 for write-only registers).
  std::uint32_t (*read)(Model& model, std::uint32_t offset, std::uint32_t stored) = nullptr;
  // Called after every write to the register.
  void (*written)(Model& model, Written write) = nullptr;
};

// The stored value of every word of a block's span.
template <std::uint32_t Bytes>
class RegisterFile {
 public:
  static_assert(Bytes % 4 == 0 && Bytes > 0, "a register file holds whole words");
  std::uint32_t& operator[](std::uint32_t offset) { return words_[offset / 4]; }
  std::uint32_t operator[](std::uint32_t offset) const { return words_[offset / 4]; }

 private:
  std::array<std::uint32_t, Bytes / 4> words_{};
};

// The rows of a model's registers within [0, Bytes), and the code that
// serves them. Model needs name() for the error an unmodelled offset raises.
template <typename Model, std::uint32_t Bytes>
class RegisterTable {
 public:
  using Row = RegisterRow<Model>;

  // A model's table is a constexpr object, so a row outside the span, off a
  // word boundary, of access absent, or on the offset of another fails the
  // build.
  constexpr RegisterTable(std::span<const Row> rows) {
    for (const Row& row : rows) {
      if (row.offset % 4 != 0 || row.offset >= Bytes) throw "register row outside the table or not word-aligned";
      if (row.access == Access::absent) throw "register row without an access kind";
      Entry& e = entries_[row.offset / 4];
      if (e.present) throw "two register rows at one offset";
      e = Entry::of(row);
    }
  }
  template <std::size_t N>
  constexpr RegisterTable(const Row (&rows)[N]) : RegisterTable(std::span<const Row>(rows)) {}

  constexpr bool has(std::uint32_t offset) const {
    return offset < Bytes && offset % 4 == 0 && entries_[offset / 4].present;
  }

  void reset(RegisterFile<Bytes>& file) const {
    for (std::uint32_t offset = 0; offset < Bytes; offset += 4) file[offset] = entries_[offset / 4].reset;
  }

  // offset is word-aligned (the bus passes word offsets); one without a row
  // throws UnmodelledRegister.
  std::uint32_t read(Model& model, RegisterFile<Bytes>& file, std::uint32_t offset) const {
    const Entry& e = checked(model, offset);
    const std::uint32_t stored = file[offset];
    if (e.read != nullptr) return e.read(model, offset, stored);
    return e.read_stored(stored);
  }

  void write(Model& model, RegisterFile<Bytes>& file, std::uint32_t offset, std::uint32_t value,
             std::uint32_t lanes) const {
    const Entry& e = checked(model, offset);
    std::uint32_t& stored = file[offset];
    const std::uint32_t before = stored;
    stored = e.store(before, value, lanes);
    if (e.written != nullptr) notify(e.written, model, offset, before, value & lanes, lanes);
  }

  // A row as the serving code wants it: the access kind turned into masks.
  struct Entry {
    bool present = false;
    std::uint32_t reset = 0;
    std::uint32_t readable = 0;  // ~0, or 0 for a write-only register
    std::uint32_t copy = 0, clear_on_one = 0, clear_on_zero = 0;
    std::uint32_t (*read)(Model&, std::uint32_t, std::uint32_t) = nullptr;
    void (*written)(Model&, Written) = nullptr;

    static constexpr Entry of(const Row& row) {
      Entry e{true, row.reset, row.access == Access::write_only ? 0u : ~0u, 0, 0, 0, row.read, row.written};
      switch (row.access) {
        case Access::read_write:
        case Access::write_only: e.copy = row.writable; break;
        case Access::write_one_to_clear: e.clear_on_one = row.writable; break;
        case Access::write_zero_to_clear: e.clear_on_zero = row.writable; break;
        case Access::read_only:
        case Access::absent: break;
      }
      return e;
    }

    // What a read without a hook returns.
    [[gnu::always_inline]] constexpr std::uint32_t read_stored(std::uint32_t stored) const {
      return stored & readable;
    }
    // The access kind's rule as masks: bits copied from the value, bits
    // cleared where it has a 1, bits cleared where it has a 0.
    [[gnu::always_inline]] constexpr std::uint32_t store(std::uint32_t before, std::uint32_t value,
                                                         std::uint32_t lanes) const {
      const std::uint32_t copied = copy & lanes, cleared = ((clear_on_one & value) | (clear_on_zero & ~value)) & lanes;
      return (before & ~(copied | cleared)) | (value & copied);
    }
  };

  // The row at an offset of the span (one whose present is false where there is none).
  constexpr const Entry& entry(std::uint32_t offset) const { return entries_[offset / 4]; }

  [[noreturn, gnu::cold, gnu::noinline]] static void unmodelled(const Model& model, std::uint32_t offset) {
    throw UnmodelledRegister(model.name(), offset);
  }

 private:
  const Entry& checked(const Model& model, std::uint32_t offset) const {
    if (offset >= Bytes || !entries_[offset / 4].present) [[unlikely]] unmodelled(model, offset);
    return entries_[offset / 4];
  }
  // Out of line, so that a write without a hook needs no stack frame.
  [[gnu::noinline]] static void notify(void (*written)(Model&, Written), Model& model, std::uint32_t offset,
                                       std::uint32_t before, std::uint32_t data, std::uint32_t lanes) {
    written(model, Written{offset, before, data, lanes});
  }

  std::array<Entry, Bytes / 4> entries_{};
};

// The table's service unrolled: a switch with a case for each word, in which
// the row is a compile-time constant, so its masks fold and its hooks are
// direct calls the compiler inlines; an access at a constant offset keeps its
// case alone. Reads and writes give what table.read() and table.write()
// give. table names a constexpr RegisterTable object.
namespace unrolled {

inline constexpr std::uint32_t kMostWords = 32;  // the largest span the switch covers

template <const auto& table, std::uint32_t O, typename Model, std::uint32_t Bytes>
[[gnu::always_inline]] inline std::uint32_t read_row(Model& model, RegisterFile<Bytes>& file) {
  constexpr auto e = table.entry(O);
  if constexpr (!e.present) {
    table.unmodelled(model, O);
  } else if constexpr (e.read != nullptr) {
    constexpr auto hook = e.read;
    return hook(model, O, file[O]);
  } else {
    return e.read_stored(file[O]);
  }
}

template <const auto& table, std::uint32_t O, typename Model, std::uint32_t Bytes>
[[gnu::always_inline]] inline void write_row(Model& model, RegisterFile<Bytes>& file, std::uint32_t value,
                                             std::uint32_t lanes) {
  constexpr auto e = table.entry(O);
  if constexpr (!e.present) {
    table.unmodelled(model, O);
  } else {
    const std::uint32_t before = file[O];
    file[O] = e.store(before, value, lanes);
    if constexpr (e.written != nullptr) {
      constexpr auto hook = e.written;
      hook(model, Written{O, before, value & lanes, lanes});
    }
  }
}

// Expands CASE(n) for every word index the switch covers.
#define TONELOCK_EACH_WORD(CASE)                                                                                    \
  CASE(0) CASE(1) CASE(2) CASE(3) CASE(4) CASE(5) CASE(6) CASE(7) CASE(8) CASE(9) CASE(10) CASE(11) CASE(12)        \
  CASE(13) CASE(14) CASE(15) CASE(16) CASE(17) CASE(18) CASE(19) CASE(20) CASE(21) CASE(22) CASE(23) CASE(24)       \
  CASE(25) CASE(26) CASE(27) CASE(28) CASE(29) CASE(30) CASE(31)

}  // namespace unrolled

template <const auto& table, typename Model, std::uint32_t Bytes>
[[gnu::always_inline]] inline std::uint32_t unrolled_read(Model& model, RegisterFile<Bytes>& file,
                                                          std::uint32_t offset) {
  static_assert(Bytes / 4 <= unrolled::kMostWords, "a block too large to unroll");
  switch (offset / 4) {
#define TONELOCK_READ_CASE(n)                                                      \
  case n:                                                                          \
    if constexpr (n < Bytes / 4) return unrolled::read_row<table, 4 * n>(model, file); \
    break;
    TONELOCK_EACH_WORD(TONELOCK_READ_CASE)
#undef TONELOCK_READ_CASE
    default: break;
  }
  table.unmodelled(model, offset);
}

template <const auto& table, typename Model, std::uint32_t Bytes>
[[gnu::always_inline]] inline void unrolled_write(Model& model, RegisterFile<Bytes>& file, std::uint32_t offset,
                                                  std::uint32_t value, std::uint32_t lanes) {
  static_assert(Bytes / 4 <= unrolled::kMostWords, "a block too large to unroll");
  switch (offset / 4) {
#define TONELOCK_WRITE_CASE(n)                                       \
  case n:                                                            \
    if constexpr (n < Bytes / 4) {                                   \
      unrolled::write_row<table, 4 * n>(model, file, value, lanes);  \
      return;                                                        \
    }                                                                \
    break;
    TONELOCK_EACH_WORD(TONELOCK_WRITE_CASE)
#undef TONELOCK_WRITE_CASE
    default: break;
  }
  table.unmodelled(model, offset);
}

#undef TONELOCK_EACH_WORD

}  // namespace board
