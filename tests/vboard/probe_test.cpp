// Probes on any pin: a Discovery board's blink (TIM2 at 1 kHz toggling PD12)
// shows in the VCD, the sigrok session and the probe CSV with an edge every
// millisecond, and the summary counts the edges; a foreign image's summary
// gives its pins and blocks, not tonelock's lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "image_runs.h"  // tests/support

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using tonelock_test::Result;

class Probes : public tonelock_test::ImageRuns {
 protected:
  Probes() : ImageRuns("blink") {}
};

// The times (in the file's units) at which the wire named `name` changes, from a VCD
// (ours puts a value on a line of its own, sigrok-cli's after the time).
std::vector<std::uint64_t> vcd_edges(const std::string& vcd, const std::string& name) {
  std::istringstream in(vcd);
  std::string line, id;
  std::uint64_t now = 0;
  std::vector<std::uint64_t> edges;
  bool first = true;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.size() == 6 && w[0] == "$var" && w[4] == name) id = w[3];
    for (const std::string& word : w) {
      if (word.size() > 1 && word[0] == '#' && std::isdigit(static_cast<unsigned char>(word[1])) != 0)
        now = std::stoull(word.substr(1));
      if (id.empty() || word.size() != id.size() + 1 || (word[0] != '0' && word[0] != '1') || word.substr(1) != id)
        continue;
      if (!first) edges.push_back(now);  // the first is the level at the start
      first = false;
    }
  }
  return edges;
}

TEST_F(Probes, ABlinkShowsInEveryWaveformAndTheSummary) {
  const Result r = run(image("blink") + " --seconds 0.1 --probe PD12-PD13,PA0 --vcd " + path("run.vcd") + " --sr " +
                       path("run.sr") + " --probe-csv " + path("edges.csv"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("probe:             PD12 99 edges, one every 1.000000 ms (500.0 Hz) from the first to "
                               "the last, now high\n"
                               "probe:             PD13 1 edge, now high\n"
                               "probe:             PA0 0 edges, now low\n"));
  // The VCD: an edge every millisecond (at 1 ns), the first a millisecond after TIM2 started.
  const auto edges = vcd_edges(tonelock_test::slurp(dir / "run.vcd"), "PD12");
  ASSERT_EQ(edges.size(), 99u);
  for (std::size_t i = 1; i < edges.size(); ++i) EXPECT_EQ(edges[i] - edges[i - 1], 1'000'000u) << i;
  // The CSV: the levels at the start, then each edge.
  const std::string csv = tonelock_test::slurp(dir / "edges.csv");
  EXPECT_EQ(csv.substr(0, 46), "time_ns,pin,level\n0,PD12,0\n0,PD13,0\n0,PA0,0\n12");
  EXPECT_THAT(csv, HasSubstr(fmt::format("\n{},PD12,1\n{},PD12,0\n", edges[0], edges[1])));
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 3 + 99 + 1);
  // The session's logic samples (unzip, where installed): PD12's bit, as
  // the metadata names it, changes every 10,000 samples of 100 ns.
  const Result meta = tonelock_test::run(dir, "unzip -p " + path("run.sr") + " metadata");
  if (meta.status != 0) return;
  ASSERT_THAT(meta.out, HasSubstr("\nprobe10=PD12\nprobe11=PD13\nprobe12=PA0\nanalog13=DAC1_sine\n"));
  ASSERT_THAT(meta.out, HasSubstr("\nunitsize=2\n"));
  const Result logic = tonelock_test::run(dir, "unzip -p " + path("run.sr") + " logic-1-1");
  ASSERT_EQ(logic.status, 0);
  std::vector<std::size_t> changes;
  for (std::size_t i = 2; i + 1 < logic.out.size(); i += 2)
    if (((logic.out[i + 1] ^ logic.out[i - 1]) & 0x02) != 0) changes.push_back(i / 2);  // bit 9
  ASSERT_EQ(changes.size(), 99u);
  EXPECT_EQ(changes[1] - changes[0], 10'000u);
}

TEST_F(Probes, AForeignImageGetsItsOwnLinesAndNoneOfTonelocks) {
  const Result r = run(image("blink") + " --seconds 0.01 --ref-hz 1000");
  ASSERT_EQ(r.status, 0) << r.err;
  // PE15 carries the reference asked for, as on any image.
  EXPECT_THAT(r.out, HasSubstr("pin edges:         PE15 21, PD12 9, PD13 1\n"));
  EXPECT_THAT(r.out, HasSubstr("blocks used:       TIM2, GPIOD, RCC, SCS\n"));
  for (const char* line : {"display shows:", "sample ticks:", "PE8 probe pulse:", "tick handler:", "lock after", "+---"})
    EXPECT_THAT(r.out, Not(HasSubstr(line))) << line;
}

TEST_F(Probes, BadPinsAreRefused) {
  for (const char* pins : {"PF1", "PD16", "PD", "D12", "PD15-PD12", "PD12-PE1", "PA0-"}) {
    SCOPED_TRACE(pins);
    const Result r = run(image("blink") + " --probe " + pins);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  const Result r = run(image("blink") + " --probe-csv " + path("x.csv"));
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("--probe-csv: needs the pins it writes"));
  // More lines than a session holds (9 of its own, 58 more: PD0-PD3, PD6 and PD7 are among them): refused
  // before any file is made.
  const Result many = run(image("blink") + " --probe PA0-PA15,PB0-PB15,PC0-PC15,PD0-PD15 --sr " + path("x.sr"));
  EXPECT_EQ(many.status, 2);
  EXPECT_THAT(many.err, HasSubstr("a sigrok session holds at most 64 logic lines; with --probe there are 67"));
  EXPECT_FALSE(fs::exists(dir / "x.sr"));
}

}  // namespace
