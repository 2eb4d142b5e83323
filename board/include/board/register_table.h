// Registers as data. Each register of a block is a row: its name, offset,
// reset value and named fields (bit range and access kind), and one piece of
// code serves every model's reads and writes from its rows. The masks the
// serving code uses, the reset values and the names a debugger or a warning
// prints all come from the rows. A row carries hooks only for what a row
// cannot say: a value computed on read, or what a write sets going beyond
// the register itself.
//
// The table is built at compile time with one entry for every word of the
// block's span, so an access finds its row by offset / 4: no search, no
// allocation. A model whose registers the host names at constant addresses
// (the sample tick's) is served by unrolled_read() and unrolled_write()
// instead: the same rows, unrolled at compile time into one case each with
// its masks and hooks as constants, so that an access at a known offset folds
// to that row's own few instructions.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "board/peripheral.h"

namespace board {

enum class Access : std::uint8_t {
  absent,               // no register at this offset (a word the table leaves out)
  of_register,          // a field's default: the access its register gives
  read_write,           // the bits take the written value
  write_one_to_clear,   // writing 1 clears the bit; 0 leaves it
  write_zero_to_clear,  // writing 0 clears the bit; 1 leaves it
  read_only,            // writes change nothing
  write_only,           // reads as 0 and stores nothing: a write reaches the register's hook
  read_to_clear,        // the core's read returns the bit and clears it (a debugger's peek does not)
};

// A field of a register, or a run of like fields (MODER0 to MODER15): the
// first at lsb, each `width` bits, the next `stride` bits further on (0: the
// width), numbered from `first`.
struct Field {
  const char* name = "";
  std::uint8_t lsb = 0;
  std::uint8_t width = 1;
  Access access = Access::of_register;
  std::uint8_t count = 1;
  std::uint8_t stride = 0;
  std::uint8_t first = 0;

  constexpr unsigned step() const { return stride == 0 ? width : stride; }
  // The bits of field i of the run (0 for a single field).
  constexpr std::uint32_t mask(unsigned i = 0) const {
    const std::uint32_t ones = width >= 32 ? ~0u : (1u << width) - 1u;
    return ones << (lsb + i * step());
  }
  constexpr std::uint32_t run_mask() const {
    std::uint32_t m = 0;
    for (unsigned i = 0; i < count; ++i) m |= mask(i);
    return m;
  }
  constexpr unsigned lsb_of(unsigned i) const { return lsb + i * step(); }
  // The value field i holds in a register value.
  constexpr std::uint32_t get(std::uint32_t value, unsigned i = 0) const { return (value & mask(i)) >> lsb_of(i); }
};

// A register's fields, held in the row itself so that a table is one
// constant object.
class FieldList {
 public:
  static constexpr std::size_t kCapacity = 24;

  constexpr FieldList() = default;
  constexpr FieldList(std::initializer_list<Field> fields) {
    if (fields.size() > kCapacity) throw "more fields in a register than a row holds";
    for (const Field& f : fields) items_[size_++] = f;
  }
  constexpr const Field* begin() const { return items_.data(); }
  constexpr const Field* end() const { return items_.data() + size_; }
  constexpr std::size_t size() const { return size_; }
  // For registers whose fields a model's variant chooses (a timer's kind).
  constexpr FieldList& add(const Field& f) {
    if (size_ == kCapacity) throw "more fields in a register than a row holds";
    items_[size_++] = f;
    return *this;
  }

 private:
  std::array<Field, kCapacity> items_{};
  std::uint8_t size_ = 0;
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
  const char* name = "";
  std::uint32_t offset = 0;
  std::uint32_t reset = 0;
  Access access = Access::read_write;  // of the fields that give none of their own
  FieldList fields{};
  // What a read returns, given what is stored (default: the stored value).
  // It has no side effect: a debugger's peek calls it too.
  std::uint32_t (*read)(const Model& model, std::uint32_t offset, std::uint32_t stored) = nullptr;
  // Called after every write to the register.
  void (*written)(Model& model, Written write) = nullptr;
  // Rows made in a loop carry their number after the name (ISER0, ISER1); -1: none.
  int number = -1;
};

// Rows built at compile time where a model's variant decides which exist
// (a timer's kind): up to Capacity of them, the table made from view().
template <typename Model, std::size_t Capacity>
struct RowList {
  std::array<RegisterRow<Model>, Capacity> rows{};
  std::size_t size = 0;
  constexpr void add(const RegisterRow<Model>& row) {
    if (size == Capacity) throw "more register rows than the list holds";
    rows[size++] = row;
  }
  constexpr std::span<const RegisterRow<Model>> view() const { return {rows.data(), size}; }
};

// A name as rows and runs of fields spell it: a base and, where numbered, its number.
constexpr bool names_match(std::string_view wanted, std::string_view base, int number) {
  if (number < 0) return wanted == base;
  if (!wanted.starts_with(base)) return false;
  std::string_view digits = wanted.substr(base.size());
  // The number's decimal digits, last first.
  do {
    if (digits.empty() || digits.back() != '0' + number % 10) return false;
    digits.remove_suffix(1);
    number /= 10;
  } while (number != 0);
  return digits.empty();
}

// One field of a register as a name picks it: the run it belongs to and its place in the run.
struct FieldRef {
  Field field;
  unsigned index = 0;
  constexpr std::uint32_t mask() const { return field.mask(index); }
  constexpr unsigned lsb() const { return field.lsb_of(index); }
  constexpr std::uint32_t get(std::uint32_t value) const { return field.get(value, index); }
};

// The masks a row's fields make, each access kind's bits apart.
struct FieldMasks {
  std::uint32_t all = 0, copy = 0, clear_on_one = 0, clear_on_zero = 0, clear_on_read = 0, write_only = 0;

  template <typename Model>
  static constexpr FieldMasks of(const RegisterRow<Model>& row) {
    FieldMasks m;
    for (const Field& f : row.fields) {
      const std::uint32_t bits = f.run_mask();
      if (f.width == 0 || f.count == 0 || f.lsb_of(f.count - 1) + f.width > 32)
        throw "register field outside its register";
      if ((m.all & bits) != 0) throw "two fields of a register share bits";
      m.all |= bits;
      switch (f.access == Access::of_register ? row.access : f.access) {
        case Access::read_write: m.copy |= bits; break;
        case Access::write_one_to_clear: m.clear_on_one |= bits; break;
        case Access::write_zero_to_clear: m.clear_on_zero |= bits; break;
        case Access::read_to_clear: m.clear_on_read |= bits; break;
        case Access::write_only: m.write_only |= bits; break;
        case Access::read_only: break;
        case Access::absent:
        case Access::of_register: throw "register field without an access kind";
      }
    }
    if ((row.reset & ~m.all) != 0) throw "register reset value sets bits outside its fields";
    return m;
  }
  // The bits a write can change, as a register listing gives them.
  constexpr std::uint32_t writable() const { return copy | clear_on_one | clear_on_zero; }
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
// The rows must outlive the table (a model's rows are a static array).
template <typename Model, std::uint32_t Bytes>
class RegisterTable {
 public:
  using Row = RegisterRow<Model>;
  static constexpr std::uint32_t kBytes = Bytes;

  // A model's table is a constexpr object, so a row outside the span, off a
  // word boundary, of access absent, on the offset or under the name of
  // another, or with fields that overlap, leave the word or leave its reset
  // value out fails the build.
  constexpr RegisterTable(std::span<const Row> rows) : rows_(rows) {
    if (rows.size() > 0xFFFF) throw "too many register rows";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      if (row.offset % 4 != 0 || row.offset >= Bytes) throw "register row outside the table or not word-aligned";
      if (row.access == Access::absent || row.access == Access::of_register) throw "register row without an access kind";
      if (std::string_view(row.name).empty()) throw "register row without a name";
      for (std::size_t j = 0; j < i; ++j)
        if (std::string_view(rows[j].name) == row.name && rows[j].number == row.number) throw "two register rows of one name";
      Entry& e = entries_[row.offset / 4];
      if (e.present) throw "two register rows at one offset";
      e = Entry::of(row, static_cast<std::uint16_t>(i));
    }
  }
  template <std::size_t N>
  constexpr RegisterTable(const Row (&rows)[N]) : RegisterTable(std::span<const Row>(rows)) {}
  template <std::size_t N>
  constexpr RegisterTable(const std::array<Row, N>& rows) : RegisterTable(std::span<const Row>(rows)) {}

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
    const std::uint32_t value = e.read != nullptr ? e.read(model, offset, file[offset]) : e.read_stored(file[offset]);
    if (e.clear_on_read != 0) file[offset] &= ~e.clear_on_read;
    return value;
  }
  // What a read returns, without the read's side effects (a debugger's look).
  std::uint32_t peek(const Model& model, const RegisterFile<Bytes>& file, std::uint32_t offset) const {
    const Entry& e = checked(model, offset);
    return e.read != nullptr ? e.read(model, offset, file[offset]) : e.read_stored(file[offset]);
  }

  void write(Model& model, RegisterFile<Bytes>& file, std::uint32_t offset, std::uint32_t value,
             std::uint32_t lanes) const {
    const Entry& e = checked(model, offset);
    std::uint32_t& stored = file[offset];
    const std::uint32_t before = stored;
    stored = e.store(before, value, lanes);
    if (e.written != nullptr) notify(e.written, model, offset, before, value & lanes, lanes);
  }

  // A row as the serving code wants it: the fields' access kinds turned into masks.
  struct Entry {
    bool present = false;
    std::uint16_t row = 0;  // its place in rows()
    std::uint32_t reset = 0;
    std::uint32_t readable = 0;  // all bits but the write-only fields'
    std::uint32_t copy = 0, clear_on_one = 0, clear_on_zero = 0, clear_on_read = 0;
    std::uint32_t (*read)(const Model&, std::uint32_t, std::uint32_t) = nullptr;
    void (*written)(Model&, Written) = nullptr;

    static constexpr Entry of(const Row& row, std::uint16_t index) {
      const FieldMasks m = FieldMasks::of(row);
      return Entry{true,        index,          row.reset,         ~m.write_only, m.copy, m.clear_on_one,
                   m.clear_on_zero, m.clear_on_read, row.read, row.written};
    }

    // What a read without a hook returns.
    [[gnu::always_inline]] constexpr std::uint32_t read_stored(std::uint32_t stored) const {
      return stored & readable;
    }
    // The access kinds' rule as masks: bits copied from the value, bits
    // cleared where it has a 1, bits cleared where it has a 0.
    [[gnu::always_inline]] constexpr std::uint32_t store(std::uint32_t before, std::uint32_t value,
                                                         std::uint32_t lanes) const {
      const std::uint32_t copied = copy & lanes, cleared = ((clear_on_one & value) | (clear_on_zero & ~value)) & lanes;
      return (before & ~(copied | cleared)) | (value & copied);
    }
  };

  // The row at an offset of the span (one whose present is false where there is none).
  constexpr const Entry& entry(std::uint32_t offset) const { return entries_[offset / 4]; }

  // The rows, as the model gave them.
  constexpr std::span<const Row> rows() const { return rows_; }
  // The row of a name (ISER1 for the second row numbered ISER); in a
  // constant expression an unknown name fails the build.
  constexpr const Row& row(std::string_view name) const {
    for (const Row& r : rows_)
      if (names_match(name, r.name, r.number)) return r;
    throw "no register of that name";
  }
  constexpr std::uint32_t offset(std::string_view name) const { return row(name).offset; }
  // A field of a register by name (MODER3 of MODER).
  constexpr FieldRef field(std::string_view register_name, std::string_view field_name) const {
    for (const Field& f : row(register_name).fields)
      for (unsigned i = 0; i < f.count; ++i)
        if (names_match(field_name, f.name, f.count == 1 ? -1 : static_cast<int>(f.first + i))) return {f, i};
    throw "no field of that name";
  }
  // The bits a write to the register can change.
  constexpr std::uint32_t writable(std::string_view register_name) const {
    return FieldMasks::of(row(register_name)).writable();
  }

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

  std::span<const Row> rows_;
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
  } else {
    std::uint32_t value;
    if constexpr (e.read != nullptr) {
      constexpr auto hook = e.read;
      value = hook(model, O, file[O]);
    } else {
      value = e.read_stored(file[O]);
    }
    if constexpr (e.clear_on_read != 0) file[O] &= ~e.clear_on_read;
    return value;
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
