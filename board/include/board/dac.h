// The two-channel 12-bit DAC: control, holding and output registers.
#pragma once

#include <cstdint>

#include "board/peripheral.h"
#include "board/register_table.h"
#include "board/signal.h"

namespace board {

class Dac final : public Peripheral {
 public:
  enum Offset : std::uint32_t {
    CR = 0x00, SWTRIGR = 0x04, DHR12R1 = 0x08, DHR12L1 = 0x0C, DHR8R1 = 0x10,
    DHR12R2 = 0x14, DHR12L2 = 0x18, DHR8R2 = 0x1C, DHR12RD = 0x20, DHR12LD = 0x24,
    DHR8RD = 0x28, DOR1 = 0x2C, DOR2 = 0x30, SR = 0x34,
  };

  Dac();

  std::string_view name() const override { return "DAC"; }
  void reset();  // a system reset: registers as after power-on, both outputs at code 0
  // Served by the table unrolled, inline (the sample tick writes both
  // right-aligned holding registers on every tick).
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
  std::uint32_t peek(std::uint32_t offset) const override { return kRegisters.peek(*this, regs_, offset); }

  static constexpr std::uint32_t kSpan = SR + 4;
  static const RegisterRow<Dac> kRows[];
  static const RegisterTable<Dac, kSpan> kRegisters;

  std::uint32_t cr() const { return regs_[CR]; }
  // Holding register of a channel (1 or 2): the 12-bit code last written.
  std::uint16_t holding(unsigned channel) const { return static_cast<std::uint16_t>(regs_[holding_register(channel)]); }
  // Output register: what the converter puts on the pin.
  std::uint16_t output(unsigned channel) const { return static_cast<std::uint16_t>(regs_[output_register(channel)]); }
  bool enabled(unsigned channel) const { return (cr() >> (16 * (channel - 1))) & 1u; }

  // The code a channel (1 or 2) converts: what its pin carries.
  Signal<std::uint16_t>& output_line(unsigned channel) { return outputs_[channel - 1]; }

  // The trigger inputs TSEL selects: the timers' trigger outputs, EXTI
  // line 9, and the software trigger.
  enum Trigger : unsigned {
    kTim6Trgo = 0, kTim8Trgo = 1, kTim7Trgo = 2, kTim5Trgo = 3, kTim2Trgo = 4, kTim4Trgo = 5, kExti9 = 6,
    kSoftwareTrigger = 7,
  };
  // A pulse on a trigger input: each channel whose trigger is enabled and
  // selects it converts its holding register.
  void trigger(unsigned source) {
    if ((cr() & kTriggerEnables) == 0) return;
    for (unsigned ch = 1; ch <= 2; ++ch)
      if (triggered(ch) && trigger_source(ch) == source) convert(ch);
  }
  // Whether a pulse on the input would convert a channel.
  bool listens_to(unsigned source) const {
    return (triggered(1) && trigger_source(1) == source) || (triggered(2) && trigger_source(2) == source);
  }

 private:
  static constexpr unsigned kTriggerEnable = 2;  // TEN1 in CR; TEN2 16 bits up
  static constexpr std::uint32_t kTriggerEnables = (1u << kTriggerEnable) | (1u << (16 + kTriggerEnable));
  static constexpr unsigned kTriggerSelect = 3;
  unsigned trigger_source(unsigned channel) const { return (cr() >> (16 * (channel - 1) + kTriggerSelect)) & 7u; }

  // The right-aligned 12-bit registers hold each channel's code; the other
  // holding registers are views of them.
  static constexpr std::uint32_t holding_register(unsigned channel) { return channel == 1 ? DHR12R1 : DHR12R2; }
  static constexpr std::uint32_t output_register(unsigned channel) { return channel == 1 ? DOR1 : DOR2; }
  std::uint32_t left12(unsigned channel) const { return std::uint32_t{holding(channel)} << 4; }
  std::uint32_t right8(unsigned channel) const { return std::uint32_t{holding(channel)} >> 4; }

  bool triggered(unsigned channel) const { return (cr() >> (16 * (channel - 1) + kTriggerEnable)) & 1u; }
  // Only the low 12 bits of a right-aligned write exist; the bits above are reserved.
  void hold(unsigned channel, std::uint32_t code) {
    regs_[holding_register(channel)] = code & 0xFFFu;
    held(channel);
  }
  // Without a trigger the holding register moves to the output one bus clock
  // later; the model does it at once. Inlined into each holding register's case.
  [[gnu::always_inline]] void held(unsigned channel) {
    if (!triggered(channel)) convert(channel);
  }
  void convert(unsigned channel) {
    std::uint32_t& out = regs_[output_register(channel)];
    if (out == regs_[holding_register(channel)]) return;
    out = regs_[holding_register(channel)];
    outputs_[channel - 1].set(static_cast<std::uint16_t>(out));
  }
  void software_trigger(std::uint32_t bits);

  RegisterFile<kSpan> regs_;
  Signal<std::uint16_t> outputs_[2];
};

// In the header, so that the host's direct path sees the rows it folds. A
// view of the holding registers reads through its hook; a write to one sets
// the channel's code from its hook.
inline constexpr RegisterRow<Dac> Dac::kRows[] = {
    {.name = "CR",
     .offset = CR,
     .fields = {{"EN1", 0}, {"BOFF1", 1}, {"TEN1", 2}, {"TSEL1", 3, 3}, {"WAVE1", 6, 2}, {"MAMP1", 8, 4},
                {"DMAEN1", 12}, {"DMAUDRIE1", 13}, {"EN2", 16}, {"BOFF2", 17}, {"TEN2", 18}, {"TSEL2", 19, 3},
                {"WAVE2", 22, 2}, {"MAMP2", 24, 4}, {"DMAEN2", 28}, {"DMAUDRIE2", 29}}},
    {.name = "SWTRIGR",
     .offset = SWTRIGR,
     .access = Access::write_only,
     .fields = {{"SWTRIG1", 0}, {"SWTRIG2", 1}},
     .written = [](Dac& d, Written w) { d.software_trigger(w.data); }},
    {.name = "DHR12R1",
     .offset = DHR12R1,
     .fields = {{"DACC1DHR", 0, 12}},
     .written = [](Dac& d, Written) { d.held(1); }},
    {.name = "DHR12L1",
     .offset = DHR12L1,
     .fields = {{"DACC1DHR", 4, 12}},
     .read = [](const Dac& d, std::uint32_t, std::uint32_t) { return d.left12(1); },
     .written = [](Dac& d, Written w) { d.hold(1, ((d.left12(1) & ~w.lanes) | w.data) >> 4); }},
    {.name = "DHR8R1",
     .offset = DHR8R1,
     .fields = {{"DACC1DHR", 0, 8}},
     .read = [](const Dac& d, std::uint32_t, std::uint32_t) { return d.right8(1); },
     .written = [](Dac& d, Written w) { d.hold(1, (w.data & 0xFFu) << 4); }},
    {.name = "DHR12R2",
     .offset = DHR12R2,
     .fields = {{"DACC2DHR", 0, 12}},
     .written = [](Dac& d, Written) { d.held(2); }},
    {.name = "DHR12L2",
     .offset = DHR12L2,
     .fields = {{"DACC2DHR", 4, 12}},
     .read = [](const Dac& d, std::uint32_t, std::uint32_t) { return d.left12(2); },
     .written = [](Dac& d, Written w) { d.hold(2, ((d.left12(2) & ~w.lanes) | w.data) >> 4); }},
    {.name = "DHR8R2",
     .offset = DHR8R2,
     .fields = {{"DACC2DHR", 0, 8}},
     .read = [](const Dac& d, std::uint32_t, std::uint32_t) { return d.right8(2); },
     .written = [](Dac& d, Written w) { d.hold(2, (w.data & 0xFFu) << 4); }},
    {.name = "DHR12RD",
     .offset = DHR12RD,
     .fields = {{"DACC1DHR", 0, 12}, {"DACC2DHR", 16, 12}},
     .read = [](const Dac& d, std::uint32_t, std::uint32_t) -> std::uint32_t { return d.holding(1) | d.holding(2) << 16; },
     .written =
         [](Dac& d, Written w) {
           const std::uint32_t v = ((d.holding(1) | std::uint32_t{d.holding(2)} << 16) & ~w.lanes) | w.data;
           d.hold(1, v);
           d.hold(2, v >> 16);
         }},
    {.name = "DHR12LD",
     .offset = DHR12LD,
     .fields = {{"DACC1DHR", 4, 12}, {"DACC2DHR", 20, 12}},
     .read = [](const Dac& d, std::uint32_t, std::uint32_t) { return d.left12(1) | d.left12(2) << 16; },
     .written =
         [](Dac& d, Written w) {
           d.hold(1, w.data >> 4);
           d.hold(2, w.data >> 20);
         }},
    {.name = "DHR8RD",
     .offset = DHR8RD,
     .fields = {{"DACC1DHR", 0, 8}, {"DACC2DHR", 8, 8}},
     .read = [](const Dac& d, std::uint32_t, std::uint32_t) { return d.right8(1) | d.right8(2) << 8; },
     .written =
         [](Dac& d, Written w) {
           d.hold(1, (w.data & 0xFFu) << 4);
           d.hold(2, ((w.data >> 8) & 0xFFu) << 4);
         }},
    {.name = "DOR1", .offset = DOR1, .access = Access::read_only, .fields = {{"DACC1DOR", 0, 12}}},
    {.name = "DOR2", .offset = DOR2, .access = Access::read_only, .fields = {{"DACC2DOR", 0, 12}}},
    {.name = "SR",
     .offset = SR,
     .access = Access::write_one_to_clear,
     .fields = {{"DMAUDR1", 13}, {"DMAUDR2", 29}}},
};
inline constexpr RegisterTable<Dac, Dac::kSpan> Dac::kRegisters{Dac::kRows};

[[gnu::always_inline]] inline std::uint32_t Dac::read(std::uint32_t offset) {
  return unrolled_read<kRegisters>(*this, regs_, offset);
}
[[gnu::always_inline]] inline void Dac::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
  unrolled_write<kRegisters>(*this, regs_, offset, value, lanes);
}

}  // namespace board
