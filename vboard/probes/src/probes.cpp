#include "vboard/probes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace vboard {

void Spread::add(std::uint64_t v) {
  min = count == 0 ? v : std::min(min, v);
  max = count == 0 ? v : std::max(max, v);
  sum += v;
  last = v;
  ++count;
}

namespace {

std::optional<Symbol> variable(const ElfImage& image, const char* name,
                               std::span<const board::memory_map::Region> map) {
  const auto s = image.find(name);
  if (!s) return std::nullopt;
  if (s->size != 1 && s->size != 2 && s->size != 4)
    throw BadElf(fmt::format("{}: symbol {} has {} bytes; a watched variable has 1, 2 or 4", image.file_name(), name,
                             s->size));
  const auto in_ram = std::any_of(map.begin(), map.end(), [&](const board::memory_map::Region& r) {
    return r.writable() && r.contains(s->address, s->size);
  });
  if (!in_ram)
    throw BadElf(fmt::format("{}: symbol {} at 0x{:08X} ({} bytes) is not in RAM", image.file_name(), name, s->address,
                             s->size));
  return s;
}

}  // namespace

LoopSymbols LoopSymbols::find(const ElfImage& image, std::span<const board::memory_map::Region> map) {
  return LoopSymbols{variable(image, "K", map), variable(image, "dK", map), variable(image, "InPat", map),
                     variable(image, "ptrTable", map), variable(image, "PortE", map)};
}

void LoopSymbols::require(const ElfImage& image, std::initializer_list<std::string_view> names,
                          std::string_view what) const {
  const std::pair<std::string_view, const std::optional<Symbol>*> all[] = {
      {"K", &k}, {"dK", &dk}, {"InPat", &in_pat}, {"ptrTable", &ptr_table}, {"PortE", &port_e}};
  for (const std::string_view name : names) {
    for (const auto& [n, s] : all)
      if (n == name && !s->has_value())
        throw BadElf(fmt::format("{}: no symbol {}, which {} needs", image.file_name(), name, what));
  }
}

SampleTicks::Variable::Variable(const Machine& machine, const std::optional<Symbol>& symbol) {
  if (!symbol || (symbol->size != 1 && symbol->size != 2 && symbol->size != 4)) return;
  at_ = machine.host_memory(symbol->address, symbol->size);
  if (at_ != nullptr) size_ = symbol->size;
}

std::uint32_t SampleTicks::Variable::value() const {
  // As Memory::peek reads it; a copy of a size the compiler knows costs no call.
  if (size_ == 4) {
    std::uint32_t v = 0;
    std::memcpy(&v, at_, 4);
    return v;
  }
  if (size_ == 2) {
    std::uint16_t v = 0;
    std::memcpy(&v, at_, 2);
    return v;
  }
  return size_ == 1 ? *at_ : 0u;
}

SampleTicks::SampleTicks(Machine& machine, Stm32f407Board& board, LoopSymbols symbols)
    : machine_(machine),
      board_(board),
      symbols_(symbols),
      port_e_(machine, symbols.port_e),
      in_pat_(machine, symbols.in_pat),
      dk_(machine, symbols.dk),
      k_(machine, symbols.k),
      ptr_table_(machine, symbols.ptr_table) {
  machine.on_exception_entry([this](unsigned e) {
    if (e == Stm32f407Board::kTim5Exception) {
      entry_instructions_ = machine_.instructions();
      entry_cycles_ = machine_.cycles();
      entry_updates_ = board_.chip().tim5.updates();
    }
    return true;
  });
  machine.on_exception_return([this](unsigned e) {
    if (e == Stm32f407Board::kTim5Exception) completed();
  });
}

void SampleTicks::stop_after(std::uint64_t ticks, bool watchdog) {
  limit_ = ticks;
  if (!watchdog) return;
  // A firmware that never ticks would otherwise run for ever.
  machine_.on_service([this] {
    if (machine_.seconds() - last_at_ >= kStall)
      machine_.fail(Outcome::firmware_fault,
                    fmt::format("no sample tick for {} s of simulated time (PC {})", static_cast<double>(kStall),
                                machine_.where(machine_.pc())),
                    machine_.pc());
  });
}

std::optional<std::int32_t> SampleTicks::k() const {
  if (!symbols_.k) return std::nullopt;
  return static_cast<std::int32_t>(machine_.peek(symbols_.k->address, symbols_.k->size).value_or(0));
}

std::optional<Seconds> SampleTicks::period() const {
  if (count_ < 2) return std::nullopt;
  return (last_at_ - first_at_) / static_cast<Seconds>(count_ - 1);
}

void SampleTicks::completed() {
  ++count_;
  last_at_ = machine_.seconds();
  if (count_ == 1) first_at_ = last_at_;
  handler_.add(machine_.instructions() - entry_instructions_);
  budget_.add(machine_.cycles() - entry_cycles_);
  if (board_.chip().tim5.updates() > entry_updates_ && overruns_++ == 0) first_overrun_at_ = last_at_;
  if (on_tick_) {
    const auto& chip = board_.chip();
    trace::TickRecord r;
    r.tick = count_;
    r.ref = port_e_.value() != 0 ? 1 : 0;
    r.in_pat = static_cast<int>(in_pat_.value());
    r.dk = static_cast<std::int32_t>(dk_.value());
    r.k = static_cast<std::int32_t>(k_.value());
    r.ptr_table = static_cast<std::int32_t>(ptr_table_.value());
    r.pe10 = chip.gpioe.level(kNcoPin) ? 1 : 0;
    r.dac1 = chip.dac.holding(1);
    r.dac2 = chip.dac.holding(2);
    on_tick_(r, last_at_);
  }
  if (limit_ && count_ >= *limit_) machine_.stop();
}

std::optional<double> tick_period(const board::Stm32f407& chip) {
  const auto hclk = static_cast<double>(chip.rcc.hclk().value);
  const auto timer_clock = static_cast<double>(chip.rcc.apb1_timer_clock().value);
  if (!chip.tim5.counting() || timer_clock == 0) return std::nullopt;
  return (chip.tim5.active_prescaler() + 1.0) * (chip.tim5.active_reload() + 1.0) * hclk / timer_clock;
}

DisplayRefresh::DisplayRefresh(Stm32f407Board& board) {
  board.chip().lcd.on_transfer([this, &board](const board::Hd44780::Transfer& t) {
    if (t.data || t.value != (0x80u | kFieldAddress)) return;  // set DDRAM address
    const board::Nanoseconds now = board.time().nanoseconds();
    if (last_) interval_.add(now.value - last_->value);
    last_ = now;
  });
}

ProbePulse::ProbePulse(Stm32f407Board& board) {
  board.chip().gpioe.pins().connect([this, &board](std::uint16_t before, std::uint16_t after) {
    if (((before ^ after) >> kProbePin & 1u) == 0) return;
    const std::uint64_t now = board.time().cycles().value;
    if ((after >> kProbePin) & 1u) {
      rose_ = now;
    } else if (rose_) {
      pulse_.add(now - *rose_);
      rose_.reset();
    }
  });
}

TickLevels::TickLevels(Machine& machine, Stm32f407Board& board, std::function<std::optional<bool>()> next)
    : next_(std::move(next)) {
  board.hold_reference(false);
  machine.on_exception_entry([this, &board](unsigned e) {
    if (e != Stm32f407Board::kTim5Exception) return true;
    const std::optional<bool> level = next_();
    if (!level) {
      ran_out_ = true;
      return false;
    }
    board.hold_reference(*level);
    return true;
  });
}

namespace {
// The port pins each wave channel shows, in wave_channels() order after the DACs' place.
struct PinWave {
  char port;
  unsigned pin;
  const char* name;
};
constexpr PinWave kPinWaves[] = {
    {'E', Stm32f407Board::kReferencePin, "PE15_ref"}, {'E', kNcoPin, "PE10_nco"}, {'E', kProbePin, "PE8_probe"},
    {'D', 0, "PD0_DB4"}, {'D', 1, "PD1_DB5"}, {'D', 2, "PD2_DB6"}, {'D', 3, "PD3_DB7"}, {'D', 6, "PD6_E"},
    {'D', 7, "PD7_RS"}};
constexpr std::size_t kPins = std::size(kPinWaves);
}  // namespace

std::vector<PinName> extra_pins(std::span<const PinName> probed) {
  std::vector<PinName> extra;
  for (const PinName& p : probed) {
    const bool shown = std::any_of(std::begin(kPinWaves), std::end(kPinWaves),
                                   [&](const PinWave& w) { return w.port == p.port && w.pin == p.pin; });
    if (!shown && std::find(extra.begin(), extra.end(), p) == extra.end()) extra.push_back(p);
  }
  return extra;
}

std::vector<outputs::WaveChannel> wave_channels(const board::Supply& supply, std::span<const PinName> probed) {
  std::vector<outputs::WaveChannel> channels;
  for (const PinWave& p : kPinWaves) channels.push_back({p.name, outputs::WaveKind::logic, 1, 1, "", 0});
  for (const char* name : {"DAC1_sine", "DAC2_k"})
    channels.push_back({name, outputs::WaveKind::analog, 12, supply.dac_volts_per_code(), "V", 0});
  for (const PinName& p : extra_pins(probed)) channels.push_back({p.name(), outputs::WaveKind::logic, 1, 1, "", 0});
  return channels;
}

std::vector<outputs::GtkwaveGroup> wave_groups() {
  return {{"display bus", {"PD0_DB4", "PD1_DB5", "PD2_DB6", "PD3_DB7", "PD6_E", "PD7_RS"}}};
}

void watch_waves(Stm32f407Board& board, std::function<void(std::size_t, std::uint32_t, board::Nanoseconds)> f,
                 std::span<const PinName> probed) {
  auto& chip = board.chip();
  const std::vector<PinName> extra = extra_pins(probed);
  for (const char letter : kPortLetters) {
    std::vector<std::pair<unsigned, std::size_t>> watched;  // pin, channel
    for (std::size_t i = 0; i < extra.size(); ++i)
      if (extra[i].port == letter) watched.emplace_back(extra[i].pin, kPins + 2 + i);
    if (watched.empty()) continue;
    port_of(chip, letter).pins().connect([f, &board, watched](std::uint16_t before, std::uint16_t after) {
      const auto at = board.time().nanoseconds();
      for (const auto& [pin, channel] : watched)
        if (((before ^ after) >> pin) & 1u) f(channel, (after >> pin) & 1u, at);
    });
  }
  for (const char port : {'D', 'E'}) {
    auto& gpio = port == 'D' ? chip.gpiod : chip.gpioe;
    gpio.pins().connect([f, &board, port](std::uint16_t before, std::uint16_t after) {
      const auto at = board.time().nanoseconds();
      const std::uint16_t changed = before ^ after;
      for (std::size_t i = 0; i < kPins; ++i)
        if (kPinWaves[i].port == port && ((changed >> kPinWaves[i].pin) & 1u)) f(i, (after >> kPinWaves[i].pin) & 1u, at);
    });
  }
  chip.dac.output_line(1).connect([f, &board](std::uint16_t, std::uint16_t code) { f(kPins, code, board.time().nanoseconds()); });
  chip.dac.output_line(2).connect([f, &board](std::uint16_t, std::uint16_t code) { f(kPins + 1, code, board.time().nanoseconds()); });
}

}  // namespace vboard
