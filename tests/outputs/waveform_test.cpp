// The waveform files read back by the tools people open them with: the VCD
// by Debian's sigrok (to its end, every wire) and by GTKWave's vcd2fst; the
// sigrok session by sigrok-cli, its sample counts, edges and volts; the
// GTKWave save file by GTKWave itself. Each check is skipped, with a
// message, only where its tool is not installed.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <sstream>
#include <tuple>

#include "outputs/gtkwave_save.h"
#include "outputs/output_file.h"
#include "outputs/sigrok_session.h"
#include "outputs/vcd_writer.h"
#include "run_tool.h"

namespace {

namespace fs = std::filesystem;
using outputs::WaveChannel;
using outputs::WaveKind;

bool installed(const char* tool) { return std::system(fmt::format("command -v {} >/dev/null 2>&1", tool).c_str()) == 0; }
#define REQUIRE_TOOL(tool) \
  if (!installed(tool)) GTEST_SKIP() << tool << " is not installed (scripts/deps installs it)"

constexpr double kVoltsPerCode = 3.3 / 4095;

// The board's channels: the loop's pins, the display bus, both DAC outputs.
std::vector<WaveChannel> board_channels() {
  std::vector<WaveChannel> c;
  for (const char* name : {"PE15_ref", "PE10_nco", "PE8_probe", "PD0_DB4", "PD1_DB5", "PD2_DB6", "PD3_DB7", "PD6_E", "PD7_RS"})
    c.push_back(WaveChannel{name, WaveKind::logic, 1, 1, "", 0});
  c.push_back({"DAC1_sine", WaveKind::analog, 12, kVoltsPerCode, "V", 2048});
  c.push_back({"DAC2_k", WaveKind::analog, 12, kVoltsPerCode, "V", 0});
  return c;
}

struct Change {
  std::size_t channel;
  std::uint32_t value;
  double at;
};

// A run's worth of changes over `seconds`, at times off any grid: the
// reference every 7.3 us, the NCO every 9.1 us, a 240 ns probe pulse and a
// DAC write every 10 us, a display bus strobe every 3 us.
std::vector<Change> board_changes(double seconds) {
  std::vector<Change> changes;
  const auto add = [&](std::size_t ch, std::uint32_t v, double at) {
    if (at < seconds) changes.push_back({ch, v, at});
  };
  for (int i = 1; i * 7.3004e-6 < seconds; ++i) add(0, i % 2, i * 7.3004e-6);
  for (int i = 1; i * 9.1e-6 < seconds; ++i) add(1, i % 2, i * 9.1e-6 + 0.37e-9);
  for (int i = 1; i * 10e-6 < seconds; ++i) {
    const double t = i * 10e-6 + 3.3e-9;
    add(2, 1, t);
    add(9, static_cast<std::uint32_t>(std::lround(2048 + 2000 * std::sin(i / 5.0))), t + 120e-9);
    if (i % 7 == 0) add(10, static_cast<std::uint32_t>(i * 13 % 4096), t + 160e-9);
    add(2, 0, t + 240e-9);
  }
  for (int i = 1; i * 3e-6 < seconds; ++i) {
    add(3 + static_cast<std::size_t>(i % 4), (i / 4) % 2, i * 3e-6);
    add(7, 1, i * 3e-6 + 50e-9);
    add(7, 0, i * 3e-6 + 550e-9);
    if (i % 5 == 0) add(8, (i / 5) % 2, i * 3e-6 + 10e-9);
  }
  std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.at < b.at; });
  return changes;
}

void write(outputs::WaveformWriter& w, const std::vector<Change>& changes, double end, std::string_view incomplete = {}) {
  for (const Change& c : changes) w.change(c.channel, c.value, c.at);
  w.finish(end, incomplete);
}

// One wire's value from a moment on: (time in the reader's units, wire, level).
using Edge = std::tuple<std::uint64_t, std::string, int>;

// The edges a change list makes on the wires a VCD holds (an analog code's
// bits as NAME[b]), each at `unit` seconds: the first unit at or after it
// when sampled, or the nearest when stamped.
std::vector<Edge> expected_edges(const std::vector<WaveChannel>& channels, const std::vector<Change>& changes,
                                 double units_a_second, bool sampled, bool with_analog) {
  std::vector<std::uint32_t> now;
  for (const WaveChannel& c : channels) now.push_back(c.initial);
  std::vector<Edge> edges;
  for (const Change& c : changes) {
    const WaveChannel& ch = channels[c.channel];
    const double exact = c.at * units_a_second;
    const auto at = static_cast<std::uint64_t>(sampled ? std::ceil(exact - 1e-6) : std::llround(exact));
    const std::uint32_t before = std::exchange(now[c.channel], c.value);
    if (ch.kind == WaveKind::logic) {
      if (before != c.value) edges.emplace_back(at, ch.name, static_cast<int>(c.value));
    } else if (with_analog) {
      for (unsigned bit = ch.bits; bit-- > 0;)
        if (((before ^ c.value) >> bit) & 1u) edges.emplace_back(at, fmt::format("{}[{}]", ch.name, bit), (c.value >> bit) & 1u);
    }
  }
  return edges;
}

// The edges of a VCD file, in its own time units (sigrok's "#t a! b\"" on
// one line, or one change a line); initial values are not edges.
std::vector<Edge> vcd_edges(const std::string& text, std::uint64_t* timescale_ns = nullptr) {
  std::map<std::string, std::string> names;
  std::map<std::string, int> level;
  std::vector<Edge> edges;
  std::istringstream in(text);
  std::string word;
  std::uint64_t now = 0;
  bool body = false, dumping = false;
  while (in >> word) {
    if (word == "$var") {
      std::string type, width, id, name, next;
      in >> type >> width >> id >> name >> next;
      if (next != "$end") {
        name += next;  // NAME [b] -> NAME[b]
        in >> next;
      }
      names[id] = name;
    } else if (word == "$timescale") {
      std::string value, unit;
      in >> value;
      if (value.find_first_not_of("0123456789") != std::string::npos) {
        unit = value.substr(value.find_first_not_of("0123456789"));
        value = value.substr(0, value.find_first_not_of("0123456789"));
      } else {
        in >> unit;
      }
      if (timescale_ns != nullptr)
        *timescale_ns = std::stoull(value) * (unit == "us" ? 1000 : unit == "ms" ? 1'000'000 : 1);
    } else if (word == "$enddefinitions") {
      body = true;
    } else if (word == "$dumpvars") {
      dumping = true;
    } else if (word == "$end") {
      dumping = false;
    } else if (word == "$comment") {
      while (in >> word && word != "$end") {
      }
    } else if (body && word[0] == '#') {
      now = std::stoull(word.substr(1));
    } else if (body && (word[0] == '0' || word[0] == '1') && names.contains(word.substr(1))) {
      // (sigrok-cli prints the analog samples among its VCD output: "DAC1_sine: 1.65 V DC" is no change)
      const std::string id = word.substr(1);
      const int v = word[0] - '0';
      const bool first = !level.contains(id);
      if (!first && level[id] == v) continue;
      level[id] = v;
      if (!dumping && !(first && now == 0)) edges.emplace_back(now, names.at(id), v);
    }
  }
  std::stable_sort(edges.begin(), edges.end());
  return edges;
}

std::vector<Edge> sorted(std::vector<Edge> e) {
  std::stable_sort(e.begin(), e.end());
  return e;
}

class Waveforms : public ::testing::Test {
 protected:
  tonelock_test::ScratchDir dir{std::string("waves-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  tonelock_test::Result run(const std::string& command) { return tonelock_test::run(dir, command); }

  fs::path write_vcd(const std::vector<Change>& changes, double end, std::string_view incomplete = {}) {
    auto out = outputs::OutputFile::open((dir / "run.vcd").string(), "VCD file");
    outputs::VcdWriter vcd(out, board_channels(), "stm32f407", "tonelock test");
    write(vcd, changes, end, incomplete);
    out.close();
    return dir / "run.vcd";
  }
  fs::path write_session(const std::vector<Change>& changes, double end, std::uint64_t rate,
                         std::string_view incomplete = {}) {
    auto out = outputs::OutputFile::open((dir / "run.sr").string(), "session file");
    outputs::SigrokSessionWriter sr(out, board_channels(), rate);
    write(sr, changes, end, incomplete);
    out.close();
    return dir / "run.sr";
  }
};

TEST_F(Waveforms, SigrokReadsTheWholeVcdWithEveryWireAndItsEdgeTimes) {
  REQUIRE_TOOL("sigrok-cli");
  constexpr double kEnd = 200e-6;
  const auto changes = board_changes(kEnd);
  const auto vcd = write_vcd(changes, kEnd, "interrupted by SIGINT");
  const auto show = run(fmt::format("sigrok-cli -i {} --show", vcd.string()));
  ASSERT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.err, "");
  EXPECT_THAT(show.out, ::testing::HasSubstr("Channels: 33\n"));  // 9 pins and 2 x 12 DAC bits
  EXPECT_THAT(show.out, ::testing::HasSubstr("- DAC1_sine[11]: logic\n"));
  EXPECT_THAT(show.out, ::testing::HasSubstr("- PD7_RS: logic\n"));
  EXPECT_THAT(show.out, ::testing::HasSubstr("Logic sample count: 200000\n"));  // to the end, one a nanosecond

  // The CSV export, one row a nanosecond, its columns in the order of the channel line.
  const auto csv = run(fmt::format("sigrok-cli -i {} -O csv:header=true", vcd.string()));
  ASSERT_EQ(csv.status, 0) << csv.err;
  std::istringstream lines(csv.out);
  std::string line;
  std::vector<std::string> columns;
  std::vector<int> last;
  std::vector<Edge> edges;
  std::uint64_t sample = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("; Channels", 0) == 0) {
      std::istringstream names(line.substr(line.find(':') + 2));
      for (std::string n; std::getline(names, n, ',');) columns.push_back(n.substr(n.find_first_not_of(' ')));
      continue;
    }
    if (line.empty() || (line[0] != '0' && line[0] != '1')) continue;  // comments, META and label lines
    std::vector<int> row;
    for (std::size_t i = 0; i < line.size(); i += 2) row.push_back(line[i] - '0');
    ASSERT_EQ(row.size(), columns.size()) << line;
    for (std::size_t c = 0; c < row.size() && !last.empty(); ++c)
      if (row[c] != last[c]) edges.emplace_back(sample, columns[c], row[c]);
    last = row;
    ++sample;
  }
  EXPECT_EQ(sample, 200'000u);
  EXPECT_EQ(sorted(edges), sorted(expected_edges(board_channels(), changes, 1e9, false, true)));
}

TEST_F(Waveforms, GtkwaveConvertsTheVcdWithEveryChange) {
  REQUIRE_TOOL("vcd2fst");
  REQUIRE_TOOL("fst2vcd");
  constexpr double kEnd = 300e-6;
  const auto changes = board_changes(kEnd);
  const auto vcd = write_vcd(changes, kEnd);
  const auto fst = run(fmt::format("vcd2fst {} {}", vcd.string(), (dir / "run.fst").string()));
  ASSERT_EQ(fst.status, 0) << fst.err;
  const auto back = run(fmt::format("fst2vcd {}", (dir / "run.fst").string()));
  ASSERT_EQ(back.status, 0) << back.err;
  const auto expected = sorted(expected_edges(board_channels(), changes, 1e9, false, true));
  EXPECT_EQ(vcd_edges(tonelock_test::slurp(vcd)), expected);
  EXPECT_EQ(vcd_edges(back.out), expected);
}

TEST_F(Waveforms, SigrokReadsTheSessionsCountsEdgesAndVolts) {
  REQUIRE_TOOL("sigrok-cli");
  constexpr double kEnd = 500e-6;
  constexpr std::uint64_t kRate = 10'000'000;
  const auto changes = board_changes(kEnd);
  const auto sr = write_session(changes, kEnd, kRate);
  const auto show = run(fmt::format("sigrok-cli -i {} --show", sr.string()));
  ASSERT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.err, "");
  EXPECT_THAT(show.out, ::testing::HasSubstr("Samplerate: 10000000\nChannels: 11\n- PE15_ref: logic\n"));
  EXPECT_THAT(show.out, ::testing::HasSubstr("- PD7_RS: logic\n- DAC1_sine: analog\n- DAC2_k: analog\n"));
  EXPECT_THAT(show.out, ::testing::HasSubstr("Logic sample count: 5000\nAnalog sample count: 5000\n"));

  // Logic edges through sigrok's own VCD output (libsigrok 0.5.2's CSV
  // output drops logic packets and writes no analog columns when a session
  // holds analog channels; its VCD output is whole).
  const auto vcd = run(fmt::format("sigrok-cli -i {} -O vcd", sr.string()));
  ASSERT_EQ(vcd.status, 0) << vcd.err;
  std::uint64_t unit_ns = 0;
  auto edges = vcd_edges(vcd.out, &unit_ns);
  ASSERT_EQ(unit_ns, 100u);
  EXPECT_EQ(edges, sorted(expected_edges(board_channels(), changes, kRate, true, false)));
  // The 240 ns probe pulse spans two or three samples every time.
  std::uint64_t rose = 0;
  for (const auto& [at, name, level] : edges) {
    if (name != "PE8_probe") continue;
    if (level == 1) rose = at;
    else EXPECT_TRUE(at - rose == 2 || at - rose == 3) << at;
  }

  // Volts, as sigrok prints them (two decimals), sample by sample.
  const auto analog = run(fmt::format("sigrok-cli -i {} -O analog", sr.string()));
  // sigrok-cli 0.7.2's analog output ends every session (its demo driver's
  // too) with a failed glib assertion and status 1, after printing it all.
  if (analog.status != 0) {
    ASSERT_EQ(analog.err, "g_atomic_ref_count_dec: assertion 'old_value > 0' failed\n");
  }
  std::map<std::string, std::vector<double>> volts;
  std::istringstream lines(analog.out);
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(": ");
    if (colon == std::string::npos || line.find(" V DC") == std::string::npos) continue;
    volts[line.substr(0, colon)].push_back(std::stod(line.substr(colon + 2)));
  }
  ASSERT_EQ(volts["DAC1_sine"].size(), 5000u);
  ASSERT_EQ(volts["DAC2_k"].size(), 5000u);
  std::uint32_t code = 2048;
  std::size_t next = 0;
  for (std::uint64_t n = 0; n < 5000; ++n) {
    for (; next < changes.size() && std::ceil(changes[next].at * kRate - 1e-6) <= static_cast<double>(n); ++next)
      if (changes[next].channel == 9) code = changes[next].value;
    ASSERT_NEAR(volts["DAC1_sine"][n], code * kVoltsPerCode, 0.0051) << "sample " << n;
  }
}

// More samples than one member holds: the members follow one another
// without a gap, for the logic word and for each analog channel.
TEST_F(Waveforms, ALongSessionIsReadWholeAcrossItsMembers) {
  REQUIRE_TOOL("sigrok-cli");
  constexpr std::uint64_t kRate = 1'000'000, kSamples = 3'000'000;  // 2 logic and 3 analog members a channel
  std::vector<Change> changes;
  for (const double at : {0.5, 2.0971515, 2.0971525, 2.2, 2.9999995}) {
    changes.push_back({0, static_cast<std::uint32_t>(changes.size() % 2 == 0), at});
    changes.push_back({9, static_cast<std::uint32_t>(changes.size() * 500), at});
  }
  const auto sr = write_session(changes, 3.0, kRate, "interrupted by SIGTERM");
  const auto show = run(fmt::format("sigrok-cli -i {} --show", sr.string()));
  ASSERT_EQ(show.status, 0) << show.err;
  EXPECT_THAT(show.out, ::testing::HasSubstr(fmt::format("Logic sample count: {}\nAnalog sample count: {}\n", kSamples, kSamples)));
  const auto vcd = run(fmt::format("sigrok-cli -i {} -O vcd -C PE15_ref", sr.string()));
  ASSERT_EQ(vcd.status, 0) << vcd.err;
  EXPECT_EQ(vcd_edges(vcd.out), sorted(expected_edges(board_channels(), changes, kRate, true, false)));
  const auto list = run(fmt::format("unzip -l {}", sr.string()));
  if (list.status == 0) {
    EXPECT_THAT(list.out, ::testing::HasSubstr(" logic-1-2\n"));
    EXPECT_THAT(list.out, ::testing::HasSubstr(" analog-1-10-3\n"));
  }
}

// GTKWave loads the save file and opens on its view (once at 0 to 2 ns,
// every trace flat): the window GTKWave reports starts and ends where the
// file asked for.
TEST_F(Waveforms, GtkwaveOpensTheSaveFileZoomedWithTheDacsAsAnalogTraces) {
  REQUIRE_TOOL("gtkwave");
  REQUIRE_TOOL("xvfb-run");
  const auto changes = board_changes(100e-6);
  const auto vcd = write_vcd(changes, 100e-6);
  const std::vector<outputs::GtkwaveGroup> groups{{"display bus", {"PD0_DB4", "PD1_DB5", "PD2_DB6", "PD3_DB7", "PD6_E", "PD7_RS"}}};
  const outputs::GtkwaveView view{20e-6, 70e-6, 40e-6};
  const std::string save = outputs::gtkwave_save_file(vcd, board_channels(), "stm32f407", groups, view);
  std::ofstream(dir / "run.gtkw") << save;
  // GTKWave loads it, says what it shows, then saves it over itself (a
  // loaded save file is written back in place); the traces must come back
  // as written.
  std::ofstream(dir / "resave.tcl") << fmt::format(
      "set f [open {} w]\nputs $f \"[gtkwave::getWindowStartTime] [gtkwave::getWindowEndTime] "
      "[gtkwave::getMarker]\"\nclose $f\ngtkwave::/File/Write_Save_File\ngtkwave::/File/Quit\n",
      (dir / "shown").string());
  const auto r = run(fmt::format("timeout 120 xvfb-run -a gtkwave -S {} {}", (dir / "resave.tcl").string(),
                                 (dir / "run.gtkw").string()));
  ASSERT_EQ(r.status, 0) << r.err;
  long long start = -1, end = -1, marker = -1;
  std::istringstream(tonelock_test::slurp(dir / "shown")) >> start >> end >> marker;
  EXPECT_EQ(start, 20'000);
  EXPECT_NEAR(static_cast<double>(end), 70'000, 500);  // the zoom is one number; GTKWave rounds the pixels
  EXPECT_EQ(marker, 40'000);
  const std::string resaved = tonelock_test::slurp(dir / "run.gtkw");
  ASSERT_NE(resaved, save) << "GTKWave did not write the save file back";
  const auto traces = [](const std::string& text) {
    std::string kept;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] != '[' && line[0] != '*') kept += line + "\n";
    return kept;
  };
  EXPECT_EQ(traces(resaved), traces(save));
  EXPECT_THAT(save, ::testing::HasSubstr("@8024\n#{stm32f407.DAC1_sine[11:0]} stm32f407.DAC1_sine[11] "));
  EXPECT_THAT(resaved, ::testing::HasSubstr(fmt::format("[dumpfile] \"{}\"", vcd.string())));
}

// Where a run's save file opens: on the last change of the reference's
// frequency before the end, else on the run's last window.
TEST(GtkwaveView, OpensOnTheLastChangeOrTheRunsEnd) {
  using outputs::FrequencyChange;
  struct Case {
    const char* what;
    std::vector<FrequencyChange> changes;
    double end, window;
    outputs::GtkwaveView view;
  } cases[] = {
      {"the main job's step: 1 ms before it, 4 after", {{0, 0, 1000}, {1, 1000, 4000}}, 2, 5e-3, {0.999, 1.004, 1.0}},
      {"a step down: the slower side's periods", {{0, 0, 4000}, {1, 4000, 1000}}, 2, 5e-3, {0.999, 1.004, 1.0}},
      {"one frequency from the start: the last window", {{0, 0, 2500}}, 2, 2e-3, {1.998, 2, std::nullopt}},
      {"no wave at all", {}, 0.7, 4e-3, {0.696, 0.7, std::nullopt}},
      {"a wave that starts late, from a line held low", {{0.5, 0, 1000}}, 2, 5e-3, {0.499, 0.504, 0.5}},
      {"a wave that stops", {{0, 0, 2000}, {1.5, 2000, 0}}, 2, 4e-3, {1.4995, 1.502, 1.5}},
      {"the last of several", {{0, 0, 1000}, {0.8, 1000, 2000}, {1.2, 2000, 500}}, 2, 5e-3, {1.198, 1.208, 1.2}},
      {"a change after the end is not seen", {{0, 0, 1000}, {3, 1000, 4000}}, 2, 5e-3, {1.995, 2, std::nullopt}},
      {"a change just before the end: cut at the end", {{0, 0, 1000}, {1.999, 1000, 4000}}, 2, 5e-3, {1.998, 2, 1.999}},
      {"a run shorter than its window", {{0, 0, 100}}, 0.01, 0.05, {0, 0.01, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto v = outputs::gtkwave_view(c.changes, c.end, c.window);
    EXPECT_NEAR(v.from, c.view.from, 1e-12);
    EXPECT_NEAR(v.to, c.view.to, 1e-12);
    EXPECT_EQ(v.marker.has_value(), c.view.marker.has_value());
    if (v.marker && c.view.marker) {
      EXPECT_NEAR(*v.marker, *c.view.marker, 1e-12);
    }
  }
  // Without a view the file leaves GTKWave its own.
  EXPECT_THAT(outputs::gtkwave_save_file("run.vcd", board_channels(), "stm32f407"), ::testing::HasSubstr("[timestart] 0\n"));
}

}  // namespace
