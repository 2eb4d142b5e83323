// The shared register table: what each access kind does to the stored value
// for whole and partial writes, what hooks see, and offsets without a row.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/register_table.h"

namespace {

using board::Access;
using board::Written;

// A block of one register at offset 0x8 whose row a case chooses, behind an
// absent word at 0x4, and a register with hooks at 0xC.
struct Probe final : board::Peripheral {
  std::string_view name() const override { return "PROBE"; }
  std::uint32_t read(std::uint32_t) override { return 0; }
  void write(std::uint32_t, std::uint32_t, std::uint32_t) override {}
  std::uint32_t peek(std::uint32_t) const override { return 0; }

  std::vector<Written> writes;
  mutable unsigned reads = 0;
};

using Table = board::RegisterTable<Probe, 0x10>;
using Row = board::RegisterRow<Probe>;

// The case's register: its low `width` bits one field of the case's access,
// the bits above read-only.
constexpr std::array<Row, 3> hooked(Access access, std::uint32_t reset, unsigned width) {
  Row chosen{.name = "CHOSEN", .offset = 0x8, .reset = reset, .access = access};
  if (width == 32) {
    chosen.fields = {{"ALL", 0, 32}};
  } else {
    chosen.fields = {{"LOW", 0, static_cast<std::uint8_t>(width)},
                     {"HIGH", static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(32 - width), Access::read_only}};
  }
  return {{
      {.name = "PLAIN", .offset = 0x0, .reset = 0xCAFEu, .fields = {{"VALUE", 0, 16}}},
      chosen,
      {.name = "HOOKED",
       .offset = 0xC,
       .reset = 0x10u,
       .fields = {{"VALUE", 0, 8}},
       .read = [](const Probe& p, std::uint32_t, std::uint32_t stored) { return stored + ++p.reads; },
       .written = [](Probe& p, Written w) { p.writes.push_back(w); }},
  }};
}

struct KindCase {
  const char* name;
  Access access;
  std::uint32_t reset;
  unsigned width;  // of the field with the case's access
  std::uint32_t value, lanes;
  std::uint32_t stored, read;  // after the write
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint32_t kWord = 0xFFFFFFFFu, kLane1 = 0x0000FF00u;

constexpr KindCase kKinds[] = {
    {"ReadWriteTakesTheWritableBits", Access::read_write, 0x12345678u, 16, 0xAAAAAAAAu, kWord, 0x1234AAAAu, 0x1234AAAAu},
    {"ReadWriteByteLeavesTheOtherLanes", Access::read_write, 0x12345678u, 32, 0xAAAAAAAAu, kLane1, 0x1234AA78u,
     0x1234AA78u},
    {"WriteOneClearsOnlyWritableOnes", Access::write_one_to_clear, 0xFFu, 4, 0x33u, kWord, 0xFCu, 0xFCu},
    {"WriteOneInAnUnwrittenLaneClearsNothing", Access::write_one_to_clear, 0xFFu, 32, kWord, kLane1, 0xFFu, 0xFFu},
    {"WriteZeroClearsOnlyWritableZeros", Access::write_zero_to_clear, 0xFFu, 4, 0xF5u, kWord, 0xF5u, 0xF5u},
    {"WriteZeroInAnUnwrittenLaneClearsNothing", Access::write_zero_to_clear, 0xFFu, 32, 0u, kLane1, 0xFFu, 0xFFu},
    {"ReadOnlyIgnoresWrites", Access::read_only, 0x5Au, 32, 0u, kWord, 0x5Au, 0x5Au},
    {"WriteOnlyStoresNothingAndReadsZero", Access::write_only, 0u, 8, 0x1234u, kWord, 0x0u, 0u},
    {"ReadToClearIgnoresWrites", Access::read_to_clear, 0x5Au, 8, 0u, kWord, 0x5Au, 0x5Au},
};

class RegisterKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(RegisterKind, WriteThenRead) {
  const KindCase& c = GetParam();
  const auto rows = hooked(c.access, c.reset, c.width);
  const Table table(rows);
  Probe probe;
  board::RegisterFile<0x10> file;
  table.reset(file);
  ASSERT_EQ(file[0x8], c.reset);
  table.write(probe, file, 0x8, c.value, c.lanes);
  EXPECT_EQ(file[0x8], c.stored);
  EXPECT_EQ(table.read(probe, file, 0x8), c.read);
  EXPECT_EQ(file[0x0], 0xCAFEu);  // the neighbours keep theirs
  EXPECT_EQ(file[0xC], 0x10u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RegisterKind, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RegisterTable, HooksSeeTheWriteAndMakeTheReadValue) {
  const auto rows = hooked(Access::read_write, 0, 32);
  const Table table(rows);
  Probe probe;
  board::RegisterFile<0x10> file;
  table.reset(file);
  table.write(probe, file, 0xC, 0x12345678u, 0x00FF00FFu);
  ASSERT_EQ(probe.writes.size(), 1u);
  Written w = probe.writes[0];
  EXPECT_EQ(w.offset, 0xCu);
  EXPECT_EQ(w.before, 0x10u);
  EXPECT_EQ(w.data, 0x00340078u);
  EXPECT_EQ(w.lanes, 0x00FF00FFu);
  EXPECT_EQ(file[0xC], 0x78u);  // the row's rule ran first
  EXPECT_EQ(table.read(probe, file, 0xC), 0x79u);
  EXPECT_EQ(table.read(probe, file, 0xC), 0x7Au);
}

TEST(RegisterTable, OffsetsWithoutARowAreUnmodelled) {
  const auto rows = hooked(Access::read_write, 0, 32);
  const Table table(rows);
  Probe probe;
  board::RegisterFile<0x10> file;
  for (const std::uint32_t offset : {0x4u, 0x10u, 0x3FCu}) {
    SCOPED_TRACE(offset);
    EXPECT_FALSE(table.has(offset));
    try {
      table.read(probe, file, offset);
      ADD_FAILURE() << "read did not throw";
    } catch (const board::UnmodelledRegister& e) {
      EXPECT_EQ(e.offset(), offset);
      EXPECT_NE(std::string(e.what()).find("PROBE"), std::string::npos) << e.what();
    }
    EXPECT_THROW(table.write(probe, file, offset, 0, kWord), board::UnmodelledRegister);
  }
  EXPECT_TRUE(probe.writes.empty());
  EXPECT_TRUE(table.has(0x0) && table.has(0x8) && table.has(0xC));
}

// The unrolled service is the table's, with each row a compile-time
// constant: for every kind's table, the same accesses through both give the
// same stored words, reads, hook calls and errors.
template <std::size_t I>
constexpr auto kKindRows = hooked(kKinds[I].access, kKinds[I].reset, kKinds[I].width);
template <std::size_t I>
constexpr Table kKindTable{kKindRows<I>};

struct Served {
  Probe probe;
  board::RegisterFile<0x10> file;
  std::vector<std::string> log;  // what each access returned or threw
};

template <std::size_t I>
void serve_both_ways() {
  constexpr const Table& table = kKindTable<I>;
  SCOPED_TRACE(kKinds[I].name);
  Served data, unrolled;
  table.reset(data.file);
  table.reset(unrolled.file);
  const auto run = [](Served& s, auto&& access) {
    try {
      s.log.push_back(std::to_string(access()));
    } catch (const board::UnmodelledRegister& e) {
      s.log.push_back(e.what());
    }
  };
  for (const std::uint32_t offset : {0x0u, 0x4u, 0x8u, 0xCu, 0x10u, 0x3FCu}) {
    for (const std::uint32_t lanes : {kWord, kLane1, 0x00FF00FFu}) {
      for (const std::uint32_t value : {0u, kWord, 0xA5A55A5Au}) {
        run(data, [&] { return table.write(data.probe, data.file, offset, value, lanes), 0u; });
        run(unrolled, [&] { return board::unrolled_write<table>(unrolled.probe, unrolled.file, offset, value, lanes), 0u; });
        run(data, [&] { return table.read(data.probe, data.file, offset); });
        run(unrolled, [&] { return board::unrolled_read<table>(unrolled.probe, unrolled.file, offset); });
      }
    }
  }
  EXPECT_EQ(unrolled.log, data.log);
  EXPECT_EQ(unrolled.probe.writes, data.probe.writes);
  EXPECT_EQ(unrolled.probe.reads, data.probe.reads);
  for (const std::uint32_t offset : {0x0u, 0x4u, 0x8u, 0xCu}) EXPECT_EQ(unrolled.file[offset], data.file[offset]) << offset;
}

template <std::size_t... I>
void serve_every_kind_both_ways(std::index_sequence<I...>) {
  (serve_both_ways<I>(), ...);
}

TEST(RegisterTable, UnrolledServiceGivesWhatTheTableGives) {
  serve_every_kind_both_ways(std::make_index_sequence<std::size(kKinds)>{});
}

// A read by the core clears a read-to-clear field; a peek sees the same
// value and leaves it, and calls the read hook as a read does.
TEST(RegisterTable, APeekReadsWithoutClearing) {
  const auto rows = hooked(Access::read_to_clear, 0x5Au, 8);
  const Table table(rows);
  Probe probe;
  board::RegisterFile<0x10> file;
  table.reset(file);
  EXPECT_EQ(table.peek(probe, file, 0x8), 0x5Au);
  EXPECT_EQ(table.peek(probe, file, 0x8), 0x5Au);
  EXPECT_EQ(table.read(probe, file, 0x8), 0x5Au);
  EXPECT_EQ(table.peek(probe, file, 0x8), 0x0u);
  EXPECT_EQ(table.peek(probe, file, 0xC), 0x11u);  // the hook's value
  EXPECT_THROW(table.peek(probe, file, 0x4), board::UnmodelledRegister);
}

// Names find rows and fields, numbered runs included; masks come from the fields.
TEST(RegisterTable, NamesFindRowsAndFields) {
  static constexpr Row kRows[] = {
      {.name = "CTRL", .offset = 0x0, .fields = {{"EN", 0}, {"MODE", 4, 3}, {.name = "PIN", .lsb = 8, .width = 2, .count = 4, .first = 3}}},
      {.name = "WORD", .offset = 0x4, .fields = {{"LOW", 0, 4}}, .number = 12},
  };
  static constexpr Table kTable{kRows};
  static_assert(kTable.offset("WORD12") == 0x4);
  static_assert(kTable.field("CTRL", "MODE").mask() == 0x70u && kTable.field("CTRL", "MODE").get(0x50u) == 5u);
  static_assert(kTable.field("CTRL", "PIN3").mask() == 0x300u && kTable.field("CTRL", "PIN6").mask() == 0xC000u);
  static_assert(kTable.writable("CTRL") == 0xFF71u);
  const struct {
    const char* reg;
    const char* field;
  } unknown[] = {{"WORD1", "LOW"}, {"WORD120", "LOW"}, {"CTRL", "PIN2"}, {"CTRL", "PIN7"}, {"CTRL", "PIN03"}, {"CTRL", "MOD"}};
  for (const auto& u : unknown) {
    SCOPED_TRACE(std::string(u.reg) + "." + u.field);
    EXPECT_THROW(kTable.field(u.reg, u.field), const char*);
  }
}

// Rows the table refuses; built as constants these fail the build, here
// at run time they throw the reason.
TEST(RegisterTable, RefusesRowsThatContradictThemselvesOrEachOther) {
  const struct {
    const char* name;
    std::array<Row, 2> rows;
    std::string_view reason;
  } cases[] = {
      {"overlapping fields",
       {{{.name = "A", .offset = 0x0, .fields = {{"X", 0, 4}, {"Y", 3, 2}}}, {.name = "B", .offset = 0x4}}},
       "two fields of a register share bits"},
      {"a field past bit 31",
       {{{.name = "A", .offset = 0x0, .fields = {{"X", 30, 4}}}, {.name = "B", .offset = 0x4}}},
       "register field outside its register"},
      {"a reset value outside the fields",
       {{{.name = "A", .offset = 0x0, .reset = 0x100u, .fields = {{"X", 0, 8}}}, {.name = "B", .offset = 0x4}}},
       "register reset value sets bits outside its fields"},
      {"two rows of one name",
       {{{.name = "A", .offset = 0x0}, {.name = "A", .offset = 0x4}}},
       "two register rows of one name"},
      {"two rows at one offset",
       {{{.name = "A", .offset = 0x4}, {.name = "B", .offset = 0x4}}},
       "two register rows at one offset"},
      {"a row past the span",
       {{{.name = "A", .offset = 0x0}, {.name = "B", .offset = 0x10}}},
       "register row outside the table or not word-aligned"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const Table table(c.rows);
      ADD_FAILURE() << "accepted";
    } catch (const char* reason) {
      EXPECT_EQ(reason, c.reason);
    }
  }
}

}  // namespace
