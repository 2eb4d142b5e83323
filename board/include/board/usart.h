// A USART (USART1, 2, 3, 6) or UART (UART4, 5) in asynchronous mode: the
// baud rate from the bus clock and BRR, frames of a start bit, 8 or 9 data
// bits (the last the parity bit with PCE) and 0.5 to 2 stop bits, sent and
// received in that many bus clocks. The transmitter sends an idle frame when
// TE is set, moves DR to its shift register at once when it is empty (TXE)
// and raises TC when a frame ends with nothing to follow; each byte sent goes
// out on a byte stream, stamped with the end of its frame. The receiver takes
// bytes that arrive now, or a queue of bytes that arrive back to back at the
// line's own rate (a sender at the same baud rate), into DR with RXNE, ORE
// for a byte that finds DR still full, and IDLE one frame after the last.
// The interrupt line follows TXEIE, TCIE, RXNEIE, IDLEIE, PEIE and EIE.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>

#include "board/byte_stream.h"
#include "board/clocked.h"
#include "board/irq_line.h"
#include "board/peripheral.h"
#include "board/register_table.h"

namespace board {

class Usart final : public Peripheral {
 public:
  enum Offset : std::uint32_t { SR = 0x00, DR = 0x04, BRR = 0x08, CR1 = 0x0C, CR2 = 0x10, CR3 = 0x14, GTPR = 0x18 };
  static constexpr std::uint32_t kPe = 1u << 0, kFe = 1u << 1, kNf = 1u << 2, kOre = 1u << 3, kIdle = 1u << 4,
                                 kRxne = 1u << 5, kTc = 1u << 6, kTxe = 1u << 7;  // SR
  static constexpr std::uint32_t kRe = 1u << 2, kTe = 1u << 3, kIdleie = 1u << 4, kRxneie = 1u << 5,
                                 kTcie = 1u << 6, kTxeie = 1u << 7, kPeie = 1u << 8, kPs = 1u << 9,
                                 kPce = 1u << 10, kM = 1u << 12, kUe = 1u << 13, kOver8 = 1u << 15;  // CR1
  static constexpr CountedClock kCounts = CountedClock::bus;

  explicit Usart(std::string name);
  void reset();  // a system reset: registers as after power-on, the line idle, nothing queued

  std::string_view name() const override { return name_; }
  // A read of SR notes the flags it saw; a read of DR then clears ORE, IDLE
  // and the error flags it saw, and always RXNE (the chip's sequence).
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) override;
  std::uint32_t peek(std::uint32_t offset) const override { return kRegisters.peek(*this, regs_, offset); }

  static constexpr std::uint32_t kSpan = GTPR + 4;
  static const RegisterRow<Usart> kRows[];
  static const RegisterTable<Usart, kSpan> kRegisters;

  // Bus clocks a bit takes (16 or 8 times USARTDIV), and a whole frame as
  // CR1 and CR2 set it now; 0 while BRR gives no baud clock (USARTDIV below 1).
  std::uint32_t bit_clocks() const;
  std::uint64_t frame_clocks() const;

  // The bus clock passing. Frames in progress go on while UE is set.
  bool running() const { return (tx_busy_ || rx_busy_ || idle_left_ != 0) && enabled() && bit_clocks() != 0; }
  void attach(ClockedActivity& activity, unsigned slot) {
    activity_.attach(activity, slot);
    notify();
  }
  void advance(std::uint64_t bus_clocks);
  std::uint64_t clocks_to_next_event() const;  // the end of a frame, or of the idle frame that raises IDLE
  std::uint64_t clocks_to_next_stamp() const { return stamping() ? tx_left_ : kNoClocks; }
  std::uint64_t events() const { return events_; }

  // What the transmitter sent: the data bits of each frame (the low 8; 7
  // with parity in an 8-bit frame), at the end of its stop bits.
  ByteStream& transmitted() { return transmitted_; }
  // A frame whose stop bit ends now (lost while the receiver is off).
  void receive(std::uint8_t byte);
  // Bytes that arrive one after another at the line's rate, the first as
  // soon as the receiver is on and the line idle; they wait while it is off.
  void feed(std::span<const std::uint8_t> bytes);
  std::size_t queued() const { return rx_queue_.size(); }

  bool interrupt_request() const;
  static constexpr std::size_t kInterruptLines = 1;
  std::span<IrqLine, kInterruptLines> interrupt_lines() { return std::span<IrqLine, 1>(&irq_, 1); }
  const IrqLine& interrupt_line() const { return irq_; }

  std::uint32_t sr() const { return regs_[SR]; }
  std::uint32_t cr1() const { return regs_[CR1]; }
  bool enabled() const { return (cr1() & kUe) != 0; }

 private:
  void cr1_written(Written w);
  void dr_written(Written w);
  bool receiving() const { return enabled() && (cr1() & kRe) != 0; }
  bool transmitting() const { return enabled() && (cr1() & kTe) != 0; }
  void start_transmission();  // moves DR to the shift register if it can
  void start_reception();     // takes the next queued byte if it can
  void frame_sent();
  void frame_received();
  void deliver(std::uint8_t byte);
  bool stamping() const { return tx_busy_ && !tx_idle_frame_ && running(); }
  void notify() {
    irq_.set(interrupt_request());
    activity_.report(running(), stamping());
  }

  std::string name_;
  RegisterFile<kSpan> regs_;  // DR holds the received data; what is written goes to tdr_
  std::uint32_t tdr_ = 0, sr_seen_ = 0;
  bool tdr_full_ = false;
  bool tx_busy_ = false, tx_idle_frame_ = false, rx_busy_ = false;
  std::uint32_t tx_data_ = 0;
  std::uint8_t rx_data_ = 0;
  std::uint64_t tx_left_ = 0, rx_left_ = 0, idle_left_ = 0;  // bus clocks to the end of each
  bool idle_armed_ = false;  // a byte came since IDLE last rose
  std::deque<std::uint8_t> rx_queue_;
  std::uint64_t events_ = 0;
  ByteStream transmitted_;
  IrqLine irq_;
  ActivityLink activity_;
};

inline constexpr RegisterRow<Usart> Usart::kRows[] = {
    // TXE and TC are set out of reset. RXNE and TC also clear by writing 0.
    {.name = "SR",
     .offset = SR,
     .reset = kTxe | kTc,
     .access = Access::read_only,
     .fields = {{"PE", 0}, {"FE", 1}, {"NF", 2}, {"ORE", 3}, {"IDLE", 4}, {"RXNE", 5, 1, Access::write_zero_to_clear},
                {"TC", 6, 1, Access::write_zero_to_clear}, {"TXE", 7}, {"LBD", 8, 1, Access::write_zero_to_clear},
                {"CTS", 9, 1, Access::write_zero_to_clear}},
     .written = [](Usart& u, Written) { u.notify(); }},
    {.name = "DR", .offset = DR, .fields = {{"DR", 0, 9}}, .written = [](Usart& u, Written w) { u.dr_written(w); }},
    {.name = "BRR",
     .offset = BRR,
     .fields = {{"DIV_Fraction", 0, 4}, {"DIV_Mantissa", 4, 12}},
     .written = [](Usart& u, Written) { u.notify(); }},
    {.name = "CR1",
     .offset = CR1,
     .fields = {{"SBK", 0}, {"RWU", 1}, {"RE", 2}, {"TE", 3}, {"IDLEIE", 4}, {"RXNEIE", 5}, {"TCIE", 6}, {"TXEIE", 7},
                {"PEIE", 8}, {"PS", 9}, {"PCE", 10}, {"WAKE", 11}, {"M", 12}, {"UE", 13}, {"OVER8", 15}},
     .written = [](Usart& u, Written w) { u.cr1_written(w); }},
    {.name = "CR2",
     .offset = CR2,
     .fields = {{"ADD", 0, 4}, {"LBDL", 5}, {"LBDIE", 6}, {"LBCL", 8}, {"CPHA", 9}, {"CPOL", 10}, {"CLKEN", 11},
                {"STOP", 12, 2}, {"LINEN", 14}}},
    {.name = "CR3",
     .offset = CR3,
     .fields = {{"EIE", 0}, {"IREN", 1}, {"IRLP", 2}, {"HDSEL", 3}, {"NACK", 4}, {"SCEN", 5}, {"DMAR", 6}, {"DMAT", 7},
                {"RTSE", 8}, {"CTSE", 9}, {"CTSIE", 10}, {"ONEBIT", 11}},
     .written = [](Usart& u, Written) { u.notify(); }},
    {.name = "GTPR", .offset = GTPR, .fields = {{"PSC", 0, 8}, {"GT", 8, 8}}},
};
inline constexpr RegisterTable<Usart, Usart::kSpan> Usart::kRegisters{Usart::kRows};
static_assert(Usart::kRxne == Usart::kRegisters.field("SR", "RXNE").mask() &&
              Usart::kTxe == Usart::kRegisters.field("SR", "TXE").mask() &&
              Usart::kUe == Usart::kRegisters.field("CR1", "UE").mask() &&
              Usart::kOver8 == Usart::kRegisters.field("CR1", "OVER8").mask());

}  // namespace board
