#include "board/stm32f407.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <type_traits>

#include "board/alternate_functions.h"
#include "board/clocked.h"
#include "board/stm32f407_blocks.h"

namespace board {

namespace {

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kDacTriggerEnables = Dac::kRegisters.field("CR", "TEN1").mask() | Dac::kRegisters.field("CR", "TEN2").mask();

template <std::size_t I>
constexpr bool clocked() {
  return Clocked<ModelOf<BlockRow<I>>>;
}
template <std::size_t I>
constexpr const BlockInfo& info() {
  return std::get<I>(kBlocks).info;
}
// The bus a clocked block's window is on: APB1's or APB2's clocks for the
// ones that count a bus clock.
template <std::size_t I>
constexpr PeripheralBus bus_of() {
  constexpr std::size_t w = bus_index_at(info<I>().base);
  static_assert(w < kBusWindows.size() &&
                    (kBusWindows[w].bus == PeripheralBus::apb1 || kBusWindows[w].bus == PeripheralBus::apb2),
                "a block that counts a bus clock sits on APB1 or APB2");
  return kBusWindows[w].bus;
}

// The DAC trigger input a block's trigger output reaches, or -1.
constexpr int dac_trigger_of(std::string_view name) {
  for (const DacTrigger& t : kDacTriggers)
    if (t.timer == name) return static_cast<int>(t.source);
  return -1;
}

// Every pin row names a timer of the table and one of its channels.
constexpr unsigned channels_of(std::string_view name) {
  unsigned channels = 0;
  bool known = false;
  for_each_block([&]<std::size_t I>() {
    if constexpr (requires { ModelOf<BlockRow<I>>::kChannels; }) {
      if (info<I>().name == name) {
        channels = ModelOf<BlockRow<I>>::kChannels;
        known = true;
      }
    }
  });
  if (!known) throw "a timer pin names no timer of the table of blocks";
  return channels;
}
static_assert([] {
  for (const TimerPin& p : kTimerPins)
    if (p.channel < 1 || p.channel > channels_of(p.timer) || p.pin > 15 || p.af > 15) return false;
  return true;
}());

}  // namespace

void DerivedClock::retune(std::uint64_t core_hz, std::uint64_t hz) {
  // New rates: the phase between the old clocks means nothing now.
  core_hz_ = core_hz;
  hz_ = hz;
  remainder_ = phase_ = 0;
  shift_ = kNoShift;
  if (hz == 0 || core_hz % hz != 0 || !std::has_single_bit(core_hz / hz)) return;
  shift_ = static_cast<std::uint8_t>(std::countr_zero(core_hz / hz));
}

std::uint64_t DerivedClock::advance_scaled(std::uint64_t core_cycles) {
  const std::uint64_t core_hz = core_hz_, hz = hz_;
  if (core_hz == 0) return 0;
  if (core_cycles <= 0xFFFFFFFFu && hz <= 0xFFFFFFFFu) {  // the usual step: no 128-bit arithmetic
    const std::uint64_t scaled = core_cycles * hz + remainder_;
    remainder_ = scaled % core_hz;
    return scaled / core_hz;
  }
  const unsigned __int128 scaled = static_cast<unsigned __int128>(core_cycles) * hz + remainder_;
  remainder_ = static_cast<std::uint64_t>(scaled % core_hz);
  return static_cast<std::uint64_t>(scaled / core_hz);
}

std::uint64_t DerivedClock::cycles_until_scaled(std::uint64_t clocks, std::uint64_t core_hz, std::uint64_t hz) const {
  if (clocks == kNever || core_hz == 0 || hz == 0) return kNever;
  // The fewest core cycles c with (c * hz + remainder) / core_hz >= clocks.
  const std::uint64_t passed = (core_hz == core_hz_ && hz == hz_) ? remainder() : 0;
  const unsigned __int128 needed = static_cast<unsigned __int128>(clocks) * core_hz - passed;
  const unsigned __int128 c = (needed + hz - 1) / hz;
  return c < kNever ? static_cast<std::uint64_t>(c) : kNever;
}

namespace {
// Which of the chip's derived clocks a clocked block counts (Stm32f407::Clock).
template <std::size_t I>
constexpr unsigned clock_of() {
  using Model = ModelOf<BlockRow<I>>;
  constexpr CountedClock counts = Model::kCounts;
  if constexpr (counts == CountedClock::lsi) {
    return 4;
  } else {
    constexpr bool apb1 = bus_of<I>() == PeripheralBus::apb1;
    return counts == CountedClock::timer ? (apb1 ? 0 : 1) : (apb1 ? 2 : 3);
  }
}

// The clocked rows in table order, each with its slot in the activity record.
constexpr std::size_t kClockedCount = [] {
  std::size_t n = 0;
  for_each_block([&]<std::size_t I>() { n += clocked<I>() ? 1 : 0; });
  return n;
}();
static_assert(kClockedCount <= 32, "more clocked blocks than the activity record has slots");
template <std::size_t I>
constexpr unsigned slot_of() {
  unsigned n = 0;
  for_each_block([&]<std::size_t J>() { n += (J < I && clocked<J>()) ? 1 : 0; });
  return n;
}
}  // namespace

// What the chip does with a clocked row, reached by its slot.
struct ClockedRows {
  struct Row {
    void (*advance)(Stm32f407&, std::uint64_t clocks);
    std::uint64_t (*to_event)(const Stm32f407&);
    std::uint64_t (*to_stamp)(const Stm32f407&);
    std::uint64_t (*to_trigger)(const Stm32f407&);  // null without a DAC trigger
    int dac_source;
    unsigned clock;
  };
  template <std::size_t I>
  static constexpr Row row() {
    using Model = ModelOf<BlockRow<I>>;
    Row r{};
    r.advance = [](Stm32f407& chip, std::uint64_t clocks) { (chip.*BlockRow<I>::model).advance(clocks); };
    r.to_event = [](const Stm32f407& chip) { return (chip.*BlockRow<I>::model).clocks_to_next_event(); };
    r.to_stamp = [](const Stm32f407& chip) { return (chip.*BlockRow<I>::model).clocks_to_next_stamp(); };
    r.dac_source = dac_trigger_of(info<I>().name);
    if constexpr (requires(const Model& m) { m.clocks_to_next_trigger(); })
      r.to_trigger = [](const Stm32f407& chip) { return (chip.*BlockRow<I>::model).clocks_to_next_trigger(); };
    r.clock = clock_of<I>();
    return r;
  }
  static const std::array<Row, kClockedCount> kRows;
  static const std::uint32_t kDacTriggerSlots;  // the slots whose blocks drive a DAC trigger input
  static const std::uint32_t kApb1TimerSlots;   // the slots of the blocks on APB1's timer clock
};
constexpr std::array<ClockedRows::Row, kClockedCount> ClockedRows::kRows = [] {
  std::array<Row, kClockedCount> rows{};
  for_each_block([&]<std::size_t I>() {
    if constexpr (clocked<I>()) rows[slot_of<I>()] = row<I>();
  });
  return rows;
}();
constexpr std::uint32_t ClockedRows::kApb1TimerSlots = [] {
  std::uint32_t slots = 0;
  for (std::size_t i = 0; i < kClockedCount; ++i)
    if (kRows[i].clock == 0) slots |= 1u << i;
  return slots;
}();
constexpr std::uint32_t ClockedRows::kDacTriggerSlots = [] {
  std::uint32_t slots = 0;
  for (std::size_t i = 0; i < kClockedCount; ++i)
    if (kRows[i].dac_source >= 0) slots |= 1u << i;
  return slots;
}();

Stm32f407::Stm32f407() {
  std::array<IrqLine*, Nvic::kLines> on_input{};
  for_each_block([&]<std::size_t I>() {
    constexpr const BlockInfo& b = info<I>();
    auto& model = this->*BlockRow<I>::model;
    bus_.map(b.base, b.size, model);
    if constexpr (b.irqs.size() > 0) {
      auto lines = model.interrupt_lines();
      for (std::size_t line = 0; line < b.irqs.size(); ++line) {
        IrqLine*& first = on_input[b.irqs[line]];
        lines[line].connect(nvic, b.irqs[line], first);
        if (first == nullptr) first = &lines[line];
      }
    }
    // Timer channels to the pins that can carry them, trigger outputs to the DAC.
    if constexpr (requires { ModelOf<BlockRow<I>>::kChannels; }) {
      if constexpr (ModelOf<BlockRow<I>>::kChannels > 0) {
        for (const TimerPin& p : kTimerPins) {
          if (p.timer != b.name) continue;
          GpioPort* port = p.port == 'A'   ? &gpioa
                           : p.port == 'B' ? &gpiob
                           : p.port == 'C' ? &gpioc
                           : p.port == 'D' ? &gpiod
                           : p.port == 'E' ? &gpioe
                                           : &gpioh;
          port->attach_alternate(p.pin, p.af);
          model.channel_output(p.channel - 1).connect(
              [port, pin = p.pin, af = p.af](bool, bool level) { port->drive_alternate(pin, af, level); });
        }
      }
      if constexpr (constexpr int source = dac_trigger_of(b.name); source >= 0)
        model.trigger_output().connect([this](std::uint32_t, std::uint32_t) { dac.trigger(source); });
    }
  });
  for_each_block([&]<std::size_t I>() {
    if constexpr (clocked<I>()) (this->*BlockRow<I>::model).attach(activity_, slot_of<I>());
  });
  for (Usart* u : {&usart1, &usart2, &usart3, &uart4, &uart5, &usart6}) u->transmitted().set_clock(&time_);
  itm.set_clock(&time_);
  dwt.set_clock(&time_);
  iwdg.on_start([this](bool on) { rcc.force_lsi(on); });
  lcd.connect(gpiod.pins());
}

Usart* Stm32f407::serial_port(unsigned n) {
  switch (n) {
    case 1: return &usart1;
    case 2: return &usart2;
    case 3: return &usart3;
    case 4: return &uart4;
    case 5: return &uart5;
    case 6: return &usart6;
    default: return nullptr;
  }
}

void Stm32f407::reset(ResetCause cause) {
  for (const ResetStage stage : {ResetStage::pins, ResetStage::peripherals, ResetStage::interrupt_controller}) {
    for_each_block([this, stage, cause]<std::size_t I>() {
      if (info<I>().reset != stage) return;
      if constexpr (std::is_same_v<ModelOf<BlockRow<I>>, Rcc>) {
        rcc.reset(cause);
      } else {
        (this->*BlockRow<I>::model).reset();
      }
    });
  }
  for (DerivedClock& c : clocks_) c.reset();
}

[[gnu::always_inline]] inline Hertz Stm32f407::clock_rate(unsigned clock) const {
  switch (clock) {
    case apb1_timers: return rcc.apb1_timer_clock();
    case apb2_timers: return rcc.apb2_timer_clock();
    case pclk1: return rcc.pclk1();
    case pclk2: return rcc.pclk2();
    case lsi: return rcc.lsi_clock();
    default: return Hertz{0};
  }
}

std::uint64_t Stm32f407::cycles_until(unsigned clock, std::uint64_t clocks) const {
  if (clocks == kNever) return kNever;
  return clocks_[clock].cycles_until(clocks, rcc.hclk().value, clock_rate(clock).value);
}

// APB1's timer clock always runs on, so that a timer keeps its phase against
// the core clock whenever it starts; the other derived clocks advance only
// while a block counts them, and keep their phase while none does.
[[gnu::always_inline]] inline void Stm32f407::step(std::uint64_t core_cycles) {
  const std::uint64_t core_hz = rcc.hclk().value;
  time_.advance(Cycles{core_cycles}, rcc.hclk());
  systick.advance(core_cycles);
  const std::uint64_t apb1 = clocks_[apb1_timers].advance(core_cycles, core_hz, rcc.apb1_timer_clock().value);
  std::uint32_t running = activity_.running();
  if ((running & ~ClockedRows::kApb1TimerSlots) != 0) return step_others(core_cycles, apb1);
  if (apb1 == 0) return;
  for (; running != 0; running &= running - 1) ClockedRows::kRows[std::countr_zero(running)].advance(*this, apb1);
}

// The same, with blocks on the other clocks running.
void Stm32f407::step_others(std::uint64_t core_cycles, std::uint64_t apb1) {
  const std::uint64_t core_hz = rcc.hclk().value;
  std::array<std::uint64_t, kClocks> counts{};
  counts[apb1_timers] = apb1;
  unsigned counted = 1u << apb1_timers;
  for (std::uint32_t running = activity_.running(); running != 0; running &= running - 1) {
    const ClockedRows::Row& row = ClockedRows::kRows[std::countr_zero(running)];
    if ((counted >> row.clock & 1u) == 0) {
      counts[row.clock] = clocks_[row.clock].advance(core_cycles, core_hz, clock_rate(row.clock).value);
      counted |= 1u << row.clock;
    }
    if (counts[row.clock] != 0) row.advance(*this, counts[row.clock]);
  }
}

void Stm32f407::advance(Cycles core_cycles) {
  if (activity_.stamping() == 0 && (dac.cr() & kDacTriggerEnables) == 0) return step(core_cycles.value);
  advance_in_stamps(core_cycles.value);
}

// A step ends at every change a block makes to the outside.
void Stm32f407::advance_in_stamps(std::uint64_t core_cycles) {
  for (std::uint64_t left = core_cycles;;) {
    // A change due now (a frame that became whole when BRR was set) waits a cycle.
    const std::uint64_t to_stamp = std::max<std::uint64_t>(cycles_to_next_stamp(), 1);
    if (to_stamp >= left) {
      step(left);
      return;
    }
    step(to_stamp);
    left -= to_stamp;
  }
}

std::uint64_t Stm32f407::cycles_to_next_stamp() const {
  std::uint32_t slots = activity_.stamping();
  // A trigger output the DAC converts on stamps its pulses too.
  const bool dac_triggered = (dac.cr() & kDacTriggerEnables) != 0;
  if (dac_triggered) slots |= activity_.running() & ClockedRows::kDacTriggerSlots;
  std::uint64_t cycles = kNever;
  for (; slots != 0; slots &= slots - 1) {
    const ClockedRows::Row& row = ClockedRows::kRows[std::countr_zero(slots)];
    std::uint64_t clocks = row.to_stamp(*this);
    if (dac_triggered && row.to_trigger != nullptr && dac.listens_to(static_cast<unsigned>(row.dac_source)))
      clocks = std::min(clocks, row.to_trigger(*this));
    cycles = std::min(cycles, cycles_until(row.clock, clocks));
  }
  return cycles;
}

Cycles Stm32f407::cycles_to_next_event() const {
  std::uint64_t cycles = systick.cycles_to_next_wrap();
  for (std::uint32_t running = activity_.running(); running != 0; running &= running - 1) {
    const ClockedRows::Row& row = ClockedRows::kRows[std::countr_zero(running)];
    cycles = std::min(cycles, cycles_until(row.clock, row.to_event(*this)));
  }
  return Cycles{cycles};
}

std::uint64_t Stm32f407::events() const {
  std::uint64_t n = systick.wraps();
  for_each_block([&]<std::size_t I>() {
    if constexpr (clocked<I>()) n += (this->*BlockRow<I>::model).events();
  });
  return n;
}

}  // namespace board
