// The shared register table: what each access kind does to the stored value
// for whole and partial writes, what hooks see, and offsets without a row.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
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

  std::vector<Written> writes;
  unsigned reads = 0;
};

using Table = board::RegisterTable<Probe, 0x10>;

constexpr Table hooked(Access access, std::uint32_t reset, std::uint32_t writable) {
  return Table({
      {.offset = 0x0, .reset = 0xCAFEu},
      {.offset = 0x8, .reset = reset, .writable = writable, .access = access},
      {.offset = 0xC,
       .reset = 0x10u,
       .writable = 0xFFu,
       .read = [](Probe& p, std::uint32_t, std::uint32_t stored) { return stored + ++p.reads; },
       .written = [](Probe& p, Written w) { p.writes.push_back(w); }},
  });
}

struct KindCase {
  const char* name;
  Access access;
  std::uint32_t reset, writable, value, lanes;
  std::uint32_t stored, read;  // after the write
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint32_t kWord = 0xFFFFFFFFu, kLane1 = 0x0000FF00u;

constexpr KindCase kKinds[] = {
    {"ReadWriteTakesTheWritableBits", Access::read_write, 0x12345678u, 0x0000FFFFu, 0xAAAAAAAAu, kWord, 0x1234AAAAu,
     0x1234AAAAu},
    {"ReadWriteByteLeavesTheOtherLanes", Access::read_write, 0x12345678u, kWord, 0xAAAAAAAAu, kLane1, 0x1234AA78u,
     0x1234AA78u},
    {"WriteOneClearsOnlyWritableOnes", Access::write_one_to_clear, 0xFFu, 0x0Fu, 0x33u, kWord, 0xFCu, 0xFCu},
    {"WriteOneInAnUnwrittenLaneClearsNothing", Access::write_one_to_clear, 0xFFu, kWord, kWord, kLane1, 0xFFu, 0xFFu},
    {"WriteZeroClearsOnlyWritableZeros", Access::write_zero_to_clear, 0xFFu, 0x0Fu, 0xF5u, kWord, 0xF5u, 0xF5u},
    {"WriteZeroInAnUnwrittenLaneClearsNothing", Access::write_zero_to_clear, 0xFFu, kWord, 0u, kLane1, 0xFFu, 0xFFu},
    {"ReadOnlyIgnoresWrites", Access::read_only, 0x5Au, kWord, 0u, kWord, 0x5Au, 0x5Au},
    {"WriteOnlyStoresButReadsZero", Access::write_only, 0u, 0xFFu, 0x1234u, kWord, 0x34u, 0u},
};

class RegisterKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(RegisterKind, WriteThenRead) {
  const KindCase& c = GetParam();
  const Table table = hooked(c.access, c.reset, c.writable);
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
  const Table table = hooked(Access::read_write, 0, 0);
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
  const Table table = hooked(Access::read_write, 0, 0);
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
constexpr Table kKindTable = hooked(kKinds[I].access, kKinds[I].reset, kKinds[I].writable);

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

}  // namespace
