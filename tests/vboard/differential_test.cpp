// The compiled image on the virtual board against the firmware's own sources
// on the host board: the same reference levels, tick by tick, must give the
// same trace, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "run_tool.h"  // tests/support
#include "trace/decimal.h"
#include "trace/reference.h"
#include "outputs/tick_csv.h"

namespace {

namespace fs = std::filesystem;

struct Reference {
  const char* name;
  std::uint64_t ticks;
  std::function<std::string(std::uint64_t)> levels;  // '0'/'1' for ticks 1..n
};

void PrintTo(const Reference& r, std::ostream* os) { *os << r.name; }

trace::Decimal dec(const char* text) { return *trace::parse_decimal(text); }

std::string square(const char* hz, const char* duty, std::uint64_t n) {
  trace::SquareWave wave(dec(hz), dec(duty));
  std::string s(n, '0');
  for (auto& c : s) c = wave.next() ? '1' : '0';
  return s;
}

const Reference kReferences[] = {
    {"steady_1kHz", 150'000, [](std::uint64_t n) { return square("1000", "0.5", n); }},
    {"step_1kHz_to_2700Hz", 150'000,
     [](std::uint64_t n) { return square("1000", "0.5", 60'000) + square("2700", "0.5", n - 60'000); }},
    {"noisy_4kHz", 150'000,
     [](std::uint64_t n) {
       std::string s = square("4000", "0.3", n);
       std::mt19937 random(20261222);
       std::bernoulli_distribution flip(0.03);
       for (auto& c : s)
         if (flip(random)) c = c == '0' ? '1' : '0';
       return s;
     }},
};

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string part; std::getline(s, part, by);) out.push_back(part);
  return out;
}

// "" when equal; otherwise the first differing tick and column.
std::string first_difference(const std::string& board, const std::string& host) {
  if (board == host) return "";
  const auto a = split(board, '\n'), b = split(host, '\n');
  const auto columns = split(outputs::kCsvHeader, ',');
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    if (i >= a.size() || i >= b.size())
      return fmt::format("the virtual board wrote {} lines, the host {}", a.size(), b.size());
    if (a[i] == b[i]) continue;
    const auto x = split(a[i], ','), y = split(b[i], ',');
    for (std::size_t c = 0; c < std::max(x.size(), y.size()); ++c) {
      if (c >= x.size() || c >= y.size() || x[c] != y[c])
        return fmt::format("line {} (tick {}), column {}: virtual board '{}', host '{}'", i + 1,
                           i == 0 ? "header" : (y.empty() ? "?" : y[0]), c < columns.size() ? columns[c] : "?",
                           c < x.size() ? x[c] : "", c < y.size() ? y[c] : "");
    }
    return fmt::format("line {} differs in its line ending", i + 1);
  }
  return "the files differ";
}

class Differential : public ::testing::TestWithParam<Reference> {
 protected:
  tonelock_test::ScratchDir dir{std::string("differential-") + GetParam().name};
};

TEST_P(Differential, VirtualBoardAndHostTraceAgreeByteForByte) {
  if (!fs::exists(TONELOCK_FIRMWARE_ELF)) GTEST_SKIP() << "no firmware image at " << TONELOCK_FIRMWARE_ELF;
  const Reference& ref = GetParam();
  const fs::path bits = dir / "bits";
  {
    std::ofstream out(bits);
    const std::string levels = ref.levels(ref.ticks);
    for (std::size_t at = 0; at < levels.size(); at += 100) out << levels.substr(at, 100) << '\n';
  }
  const auto board = tonelock_test::run(
      dir, fmt::format("{} {} --ref-bits {} --ticks {} --csv {} --no-progress", TONELOCK_VBOARD, TONELOCK_FIRMWARE_ELF,
                       bits.string(), ref.ticks, (dir / "board.csv").string()));
  ASSERT_EQ(board.status, 0) << board.err;
  const auto host =
      tonelock_test::run(dir, fmt::format("{} trace --ref-bits {} --ticks {}", TONELOCK_SIM, bits.string(), ref.ticks));
  ASSERT_EQ(host.status, 0) << host.err;
  const std::string board_csv = tonelock_test::slurp(dir / "board.csv");
  EXPECT_EQ(first_difference(board_csv, host.out), "");
  EXPECT_EQ(std::count(board_csv.begin(), board_csv.end(), '\n'), static_cast<long>(ref.ticks + 1));
}

INSTANTIATE_TEST_SUITE_P(References, Differential, ::testing::ValuesIn(kReferences),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
