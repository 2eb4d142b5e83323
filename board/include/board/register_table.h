// Registers as data. Each register of a block is a row: its offset, reset
// value, the bits a write can change and how a write changes them; one piece
// of code serves every model's reads and writes from its rows. A row carries
// hooks only for what a row cannot say: a value computed on read, a side
// effect of reading, or what a write sets going beyond the register itself.
//
// The table is built at compile time with one row for every word of the
// block's span, so an access finds its row by offset / 4: no search, no
// allocation.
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
    return stored & e.readable;
  }

  void write(Model& model, RegisterFile<Bytes>& file, std::uint32_t offset, std::uint32_t value,
             std::uint32_t lanes) const {
    const Entry& e = checked(model, offset);
    std::uint32_t& stored = file[offset];
    const std::uint32_t before = stored;
    // The access kind's rule as masks: bits copied from the value, bits
    // cleared where it has a 1, bits cleared where it has a 0.
    const std::uint32_t copy = e.copy & lanes, clear = ((e.clear_on_one & value) | (e.clear_on_zero & ~value)) & lanes;
    stored = (before & ~(copy | clear)) | (value & copy);
    if (e.written != nullptr) notify(e.written, model, offset, before, value & lanes, lanes);
  }

 private:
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
  };

  const Entry& checked(const Model& model, std::uint32_t offset) const {
    if (offset >= Bytes || !entries_[offset / 4].present) [[unlikely]] unmodelled(model, offset);
    return entries_[offset / 4];
  }
  // Out of line, so that a write without a hook needs no stack frame.
  [[gnu::noinline]] static void notify(void (*written)(Model&, Written), Model& model, std::uint32_t offset,
                                       std::uint32_t before, std::uint32_t data, std::uint32_t lanes) {
    written(model, Written{offset, before, data, lanes});
  }
  [[noreturn, gnu::cold, gnu::noinline]] static void unmodelled(const Model& model, std::uint32_t offset) {
    throw UnmodelledRegister(model.name(), offset);
  }

  std::array<Entry, Bytes / 4> entries_{};
};

}  // namespace board
