#include "vboard/stm32f407_board.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "board/clocked.h"

namespace vboard {

namespace {

// What the board does after a write to each block of the table, besides the
// write itself: the set-up checks that follow it, and whether the write may
// have made an exception pending or moved the next event.
enum class AfterWrite : std::uint8_t {
  nothing,
  dac_sample,        // a code the DAC puts out
  clock_tree,        // the clock tree and the flash's wait states
  clock_change,      // the same, and the core clock (so the reference's next edge) may have moved
  system_control,    // the vector table, a reset request; the core's own pending state
  interrupt_source,  // a block that raises interrupt lines or counts to events
};

// The blocks named here are the table's: an unknown name fails the build.
static_assert(board::block("DAC").size > 0 && board::block("RCC").size > 0 && board::block("FLASH").size > 0 &&
              board::block("PWR").size > 0 && board::block("SCS").size > 0);

template <std::size_t I>
constexpr AfterWrite after_write_of() {
  constexpr std::string_view name = std::get<I>(board::kBlocks).info.name;
  using Model = board::ModelOf<board::BlockRow<I>>;
  if (name == "DAC") return AfterWrite::dac_sample;
  if (name == "RCC") return AfterWrite::clock_change;
  if (name == "FLASH" || name == "PWR") return AfterWrite::clock_tree;
  if (name == "SCS") return AfterWrite::system_control;
  if (board::interrupt_lines_of<Model>() > 0 || board::Clocked<Model>)
    return AfterWrite::interrupt_source;
  return AfterWrite::nothing;
}

// A register whose every field only clears (status flags): a write to it can
// lower an interrupt request but never raise one or move an event.
template <typename Model>
bool only_clears(std::uint32_t offset) {
  if (!Model::kRegisters.has(offset)) return false;
  const auto& e = Model::kRegisters.entry(offset);
  return e.copy == 0 && e.readable == ~0u && (e.clear_on_one | e.clear_on_zero) != 0;
}

struct BlockWrites {
  AfterWrite after = AfterWrite::nothing;
  bool (*only_clears)(std::uint32_t offset) = nullptr;
  board::Address base = 0;
};
// By block index, and one more for an address outside every block.
constexpr auto kBlockWrites = [] {
  std::array<BlockWrites, board::kBlockCount + 1> writes{};
  board::for_each_block([&]<std::size_t I>() {
    writes[I] = {after_write_of<I>(), &only_clears<board::ModelOf<board::BlockRow<I>>>, board::kBlockInfos[I].base};
  });
  return writes;
}();

// The block of each 1 KiB page of the peripheral window, as an index in the table.
constexpr auto kPageBlocks = [] {
  std::array<std::uint8_t, board::memory_map::kPeripherals.size / 0x400> pages{};
  pages.fill(static_cast<std::uint8_t>(board::kBlockCount));
  for (std::size_t i = 0; i < board::kBlockCount; ++i) {
    const board::BlockInfo& b = board::kBlockInfos[i];
    if (!board::memory_map::kPeripherals.contains(b.base)) continue;
    for (board::Address a = b.base; a < b.base + b.size; a += 0x400)
      pages[(a - board::memory_map::kPeripherals.base) >> 10] = static_cast<std::uint8_t>(i);
  }
  return pages;
}();
static_assert(board::kBlockCount < 0xFF);

std::size_t block_at(board::Address address) {
  const board::Address page = (address - board::memory_map::kPeripherals.base) >> 10;
  return page < kPageBlocks.size() ? kPageBlocks[page] : board::block_index_at(address);
}

constexpr board::Address kVtor = board::register_address("SCB", "VTOR");
constexpr board::FieldRef kBoff1 = board::Dac::kRegisters.field("CR", "BOFF1");
constexpr board::FieldRef kBoff2 = board::Dac::kRegisters.field("CR", "BOFF2");

}  // namespace

Stm32f407Board::Stm32f407Board(board::Supply supply) : supply_(supply), checks_(supply.volts) {
  chip_.lcd.set_clock([this] { return chip_.time().nanoseconds(); });
}

void Stm32f407Board::set_reference(std::unique_ptr<SignalSource> source) {
  source_ = std::move(source);
  chip_.gpioe.drive(kReferencePin, source_->initial_level());
  next_edge_ = source_->next_edge(chip_.time().seconds());
  schedule_edge();
}

void Stm32f407Board::reset() {
  chip_.reset(std::exchange(reset_cause_, board::ResetCause::pin));
  watchdog_noted_ = false;
  schedule_edge();  // the reset clock is the internal oscillator
}

void Stm32f407Board::schedule_edge() {
  if (next_edge_) edge_cycle_ = chip_.time().cycle_at(next_edge_->at, chip_.rcc.hclk());
}

void Stm32f407Board::hold_reference(bool level) {
  source_.reset();
  next_edge_.reset();
  chip_.gpioe.drive(kReferencePin, level);
}

void Stm32f407Board::dac_written(board::Address address) {
  // The holding registers of channel 1, of channel 2, and of both.
  const std::uint32_t offset = address & 0x3FCu;
  if (offset < board::Dac::DHR12R1 || offset > board::Dac::DHR8RD) return;
  const unsigned first = offset >= board::Dac::DHR12RD ? 1 : offset >= board::Dac::DHR12R2 ? 2 : 1;
  const unsigned last = offset >= board::Dac::DHR12RD ? 2 : first;
  for (unsigned ch = first; ch <= last; ++ch) {
    const bool buffered = (ch == 1 ? kBoff1 : kBoff2).get(chip_.dac.cr()) == 0;
    if (chip_.dac.enabled(ch) && buffered) checks_.dac_sample(ch, chip_.dac.holding(ch));
  }
}

bool Stm32f407Board::write(board::Address address, std::uint32_t value, unsigned size, bool checked) {
  if (checked) note_use(address);  // the blocks the firmware uses
  if (const board::ClockEnable* e = gate(address); e != nullptr && !clocked(*e)) return refused(*e, address, checked);
  chip_.bus().write(address, value, size);
  if (watchdog_reset()) return true;
  const BlockWrites& block = kBlockWrites[block_at(address)];
  switch (block.after) {
    case AfterWrite::nothing: return false;
    case AfterWrite::interrupt_source: return !block.only_clears((address - block.base) & ~3u);
    case AfterWrite::dac_sample:
      if (checked) dac_written(address);
      return false;
    case AfterWrite::clock_tree:
    case AfterWrite::clock_change:
    case AfterWrite::system_control: return after_system_write(static_cast<unsigned>(block.after), address, checked);
  }
  return false;
}

bool Stm32f407Board::refused(const board::ClockEnable& e, board::Address address, bool checked) {
  if (checked) checks_.clock_off(e, address, true, chip_.time().seconds());
  return false;
}

bool Stm32f407Board::after_system_write(unsigned after, board::Address address, bool checked) {
  switch (static_cast<AfterWrite>(after)) {
    case AfterWrite::clock_tree:
      if (checked) checks_.clock_tree(chip_, chip_.time().seconds());
      return false;
    case AfterWrite::clock_change:
      if (checked) checks_.clock_tree(chip_, chip_.time().seconds());
      schedule_edge();
      return true;
    case AfterWrite::system_control:
      if (checked && (address & ~3u) == kVtor) checks_.vector_table(chip_.scb.vtor(), chip_.time().seconds());
      if (chip_.scb.reset_requested()) {
        chip_.scb.clear_reset_request();
        reset_requested_ = true;
        reset_cause_ = board::ResetCause::software;
        if (checked) checks_.system_reset(chip_.time().seconds());
      }
      return true;
    default: return false;
  }
}

void Stm32f407Board::advance(board::Cycles cycles) {
  if (edge_within(cycles)) cycles = advance_through_edges(cycles);
  chip_.advance(cycles);
  watchdog_reset();
}

board::Cycles Stm32f407Board::advance_through_edges(board::Cycles cycles) {
  // Each edge lands on the first cycle at or after its time.
  while (edge_within(cycles)) {
    const board::Cycles until = edge_cycle_ - chip_.now();
    chip_.advance(until);
    cycles -= until;
    chip_.gpioe.drive(kReferencePin, next_edge_->level);
    next_edge_ = source_->next_edge(next_edge_->at);
    schedule_edge();
  }
  return cycles;
}

std::vector<std::string_view> Stm32f407Board::blocks_used() const {
  std::bitset<board::kBlockCount> used = core_blocks_used_;
  for (std::size_t page = 0; page < kPageBlocks.size(); ++page)
    if (pages_used_.test(page) && kPageBlocks[page] < board::kBlockCount) used.set(kPageBlocks[page]);
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < board::kBlockCount; ++i)
    if (used.test(i)) names.push_back(board::kBlockInfos[i].name);
  return names;
}

// The two APB windows first in the table of buses, so that the usual
// question is two comparisons against the clocks RCC keeps.
static_assert(board::kBusWindows[0].bus == board::PeripheralBus::apb1 &&
              board::kBusWindows[1].bus == board::PeripheralBus::apb2);
std::optional<board::Hertz> Stm32f407Board::apb_clock(board::Address address) const {
  constexpr board::BusWindow kApb1 = board::kBusWindows[0], kApb2 = board::kBusWindows[1];
  if (address - kApb1.base < kApb1.size) return chip_.rcc.pclk1();
  if (address - kApb2.base < kApb2.size) return chip_.rcc.pclk2();
  return std::nullopt;
}

board::Cycles Stm32f407Board::cycles_to_next_event() const {
  const board::Cycles chip = chip_.cycles_to_next_event();
  return next_edge_ ? std::min(chip, edge_cycle_ - chip_.now()) : chip;
}

}  // namespace vboard
