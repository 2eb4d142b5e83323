#include "vboard/live_state.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "trace/lock.h"

namespace vboard::live {

namespace {

using nlohmann::json;

template <class T>
json or_null(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

}  // namespace

json state_json(const control::Snapshot* s, const Extras* x, const RunEndNote* end, const RunFacts& facts) {
  json j;
  const control::Snapshot none;
  const control::Snapshot& snap = s ? *s : none;
  j["started"] = s != nullptr;
  j["time_s"] = end ? end->time_s : snap.time_s;
  j["ticks"] = snap.ticks;
  j["speed"] = end ? 0.0 : snap.speed;
  j["asked_speed"] = snap.asked_speed ? json(*snap.asked_speed) : json("max");
  j["lcd"] = end ? end->lcd : snap.lcd;
  j["shown_hz"] = or_null(snap.shown_hz);
  j["K"] = or_null(snap.k);
  j["K_hz"] = snap.k && facts.tick_rate > 0 ? json(*snap.k / trace::kPhaseUnitsACycle * facts.tick_rate) : json(nullptr);
  j["ref_hz"] = or_null(snap.ref_hz);
  j["locked"] = or_null(snap.locked);
  j["paused"] = snap.paused;
  j["halted"] = snap.halted;
  j["vdd"] = facts.vdd;
  j["tick_rate"] = facts.tick_rate;
  j["takes_reference_changes"] = facts.takes_reference_changes;
  j["pe8_cycles"] = x ? or_null(x->pe8_cycles) : json(nullptr);
  if (x && x->tick_budget) {
    j["tick_budget"] = {{"cycles", x->tick_budget->cycles}, {"period_cycles", or_null(x->tick_budget->period_cycles)}};
  } else {
    j["tick_budget"] = nullptr;
  }
  j["stack_bytes"] = x ? json(x->stack_bytes) : json(nullptr);
  json changes = json::array();
  if (x)
    for (const ChangeNote& c : x->changes) changes.push_back({{"at", c.at}, {"source", c.source}, {"description", c.description}});
  j["changes"] = std::move(changes);
  j["change_count"] = x ? x->change_count : 0;
  if (end) {
    json registers = json::object();
    for (const auto& [name, value] : end->registers) registers[name] = fmt::format("0x{:08X}", value);
    j["ended"] = {{"outcome", end->outcome}, {"message", end->message}, {"summary", end->summary},
                  {"exit_status", end->exit_status}, {"registers", registers}};
  } else {
    j["ended"] = nullptr;
  }
  return j;
}

void SampleRing::add(const std::vector<control::TickSample>& samples) {
  if (samples.empty()) return;
  if (!samples_.empty() && samples.front().tick != samples_.back().tick + 1) samples_.clear();
  const std::size_t take = std::min(samples.size(), kCapacity);
  samples_.insert(samples_.end(), samples.end() - static_cast<std::ptrdiff_t>(take), samples.end());
  while (samples_.size() > kCapacity) samples_.pop_front();
}

json scope_json(const SampleRing& ring, double window_s, double tick_rate) {
  const auto& s = ring.samples();
  if (s.empty() || tick_rate <= 0) return nullptr;
  const auto n = static_cast<std::size_t>(std::clamp(std::llround(window_s * tick_rate), 2LL,
                                                     static_cast<long long>(SampleRing::kCapacity)));
  const std::size_t pre = n / 10;
  // The latest rising edge with the whole window around it.
  std::size_t start = s.size() > n ? s.size() - n : 0;
  bool triggered = false;
  if (s.size() >= n) {
    for (std::size_t edge = s.size() - (n - pre); edge > pre; --edge) {
      if (s[edge].ref && !s[edge - 1].ref) {
        start = edge - pre;
        triggered = true;
        break;
      }
    }
  }
  const std::size_t end = std::min(s.size(), start + n);
  std::string ref, pe10;
  json dac1 = json::array(), dac2 = json::array();
  for (std::size_t i = start; i < end; ++i) {
    ref += s[i].ref ? '1' : '0';
    pe10 += s[i].pe10 ? '1' : '0';
    dac1.push_back(s[i].dac1);
    dac2.push_back(s[i].dac2);
  }
  return {{"triggered", triggered}, {"t0", s[start].at}, {"dt", 1 / tick_rate}, {"trigger_index", triggered ? pre : 0},
          {"ref", ref}, {"pe10", pe10}, {"dac1", dac1}, {"dac2", dac2}};
}

}  // namespace vboard::live
