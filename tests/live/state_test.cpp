// What the page is sent: the scope's window triggered on PE15's rising edge
// over the ticks gathered from successive snapshots, and the state's fields
// before the first snapshot, while running and at the end.
#include <gtest/gtest.h>

#include "vboard/live_state.h"

namespace vboard::live {
namespace {

// Ticks from `first` on, PE15 high for `high` of every `period` ticks from `phase`.
std::vector<control::TickSample> ticks(std::uint64_t first, std::size_t n, unsigned period, unsigned high, unsigned phase) {
  std::vector<control::TickSample> out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t t = first + i;
    out.push_back({static_cast<double>(t) * 1e-5, t, (t + phase) % period < high, false, static_cast<std::uint32_t>(t % 4096),
                   0, 0});
  }
  return out;
}

TEST(SampleRing, KeepsTheLatestAndStartsAfreshAfterAGap) {
  SampleRing ring;
  ring.add(ticks(1, 100, 10, 5, 0));
  ring.add(ticks(101, 50, 10, 5, 0));
  EXPECT_EQ(ring.samples().size(), 150u);
  ring.add(ticks(400, 10, 10, 5, 0));  // ticks missed: what came before is not contiguous with it
  ASSERT_EQ(ring.samples().size(), 10u);
  EXPECT_EQ(ring.samples().front().tick, 400u);
  ring.add(ticks(410, SampleRing::kCapacity + 5, 10, 5, 0));
  EXPECT_EQ(ring.samples().size(), SampleRing::kCapacity);
  EXPECT_EQ(ring.samples().back().tick, 410 + SampleRing::kCapacity + 4);
}

TEST(ScopeJson, TheWindowStartsATenthBeforeTheLatestCompleteRisingEdge) {
  SampleRing ring;
  ring.add(ticks(1, 1000, 37, 12, 5));
  const auto j = scope_json(ring, 100e-5, 1e5);  // 100 ticks
  ASSERT_TRUE(j["triggered"].get<bool>());
  const std::string ref = j["ref"];
  ASSERT_EQ(ref.size(), 100u);
  EXPECT_EQ(j["trigger_index"], 10);
  EXPECT_EQ(ref.substr(9, 2), "01");
  // The latest such edge: no later one leaves a whole window after it.
  const double t0 = j["t0"];
  const auto first_tick = static_cast<std::uint64_t>(std::llround(t0 * 1e5));
  EXPECT_GT(first_tick + 100 + 37, 1000u);
  EXPECT_LE(first_tick + 100, 1000u);
  EXPECT_EQ(j["dac1"].size(), 100u);
  EXPECT_EQ(j["dac1"][0], first_tick % 4096);
}

TEST(ScopeJson, WithoutAnEdgeItShowsTheLatestTicksUntriggered) {
  SampleRing ring;
  EXPECT_TRUE(scope_json(ring, 1e-3, 1e5).is_null());
  ring.add(ticks(1, 500, 1000, 0, 0));  // PE15 held low
  const auto j = scope_json(ring, 100e-5, 1e5);
  EXPECT_FALSE(j["triggered"].get<bool>());
  EXPECT_EQ(j["ref"], std::string(100, '0'));
  EXPECT_DOUBLE_EQ(j["t0"].get<double>(), 401e-5);
  // A window longer than what there is: all of it.
  EXPECT_EQ(scope_json(ring, 0.02, 1e5)["ref"].get<std::string>().size(), 500u);
}

TEST(StateJson, FieldsTheBoardCannotGiveAreNullAndTheEndTakesOver) {
  const RunFacts facts{3.0, 1e5, true};
  auto before = state_json(nullptr, nullptr, nullptr, facts);
  EXPECT_FALSE(before["started"].get<bool>());
  EXPECT_TRUE(before["K"].is_null());
  EXPECT_TRUE(before["ended"].is_null());
  EXPECT_EQ(before["asked_speed"], "max");

  control::Snapshot s;
  s.time_s = 1.25;
  s.asked_speed = 1;
  s.speed = 0.98;
  s.lcd = {" Fin=   4003 Hz ", ""};
  s.k = 2624;
  s.locked = true;
  Extras x;
  x.changes = {{0, "command line", "square wave 1000 Hz, duty 0.5"}};
  auto running = state_json(&s, &x, nullptr, facts);
  EXPECT_EQ(running["lcd"][0], " Fin=   4003 Hz ");
  EXPECT_DOUBLE_EQ(running["K_hz"].get<double>(), 2624 / 65536.0 * 1e5);
  EXPECT_EQ(running["asked_speed"], 1.0);
  EXPECT_EQ(running["changes"].size(), 1u);

  RunEndNote end;
  end.outcome = "firmware fault";
  end.time_s = 1.5;
  end.lcd = {"last", ""};
  end.registers = {{"pc", 0x0800018A}};
  auto ended = state_json(&s, &x, &end, facts);
  EXPECT_EQ(ended["time_s"], 1.5);
  EXPECT_EQ(ended["lcd"][0], "last");
  EXPECT_EQ(ended["speed"], 0.0);
  EXPECT_EQ(ended["ended"]["registers"]["pc"], "0x0800018A");
}

}  // namespace
}  // namespace vboard::live
