#include "board/usart.h"

#include <algorithm>
#include <bit>

namespace board {

namespace {
constexpr FieldRef kStop = Usart::kRegisters.field("CR2", "STOP");
constexpr std::uint32_t kEie = Usart::kRegisters.field("CR3", "EIE").mask(),
                        kDmar = Usart::kRegisters.field("CR3", "DMAR").mask();
// Flags a read of SR followed by a read of DR clears.
constexpr std::uint32_t kClearedBySequence = Usart::kPe | Usart::kFe | Usart::kNf | Usart::kOre | Usart::kIdle;
// Half bits of stop for STOP = 1, 0.5, 2 and 1.5 stop bits.
constexpr unsigned kStopHalves[4] = {2, 1, 4, 3};
}  // namespace

Usart::Usart(std::string name) : name_(std::move(name)) { reset(); }

void Usart::reset() {
  kRegisters.reset(regs_);
  tdr_ = sr_seen_ = 0;
  tdr_full_ = tx_busy_ = tx_idle_frame_ = rx_busy_ = idle_armed_ = false;
  tx_data_ = 0;
  rx_data_ = 0;
  tx_left_ = rx_left_ = idle_left_ = 0;
  rx_queue_.clear();
  events_ = 0;
  notify();
}

std::uint32_t Usart::bit_clocks() const {
  const std::uint32_t brr = regs_[BRR] & 0xFFFFu;
  // USARTDIV = mantissa + fraction / 16 (or / 8 with OVER8, whose fraction has 3 bits).
  const std::uint32_t clocks = (cr1() & kOver8) ? ((brr >> 4) << 3) | (brr & 7u) : brr;
  return (brr >> 4) == 0 ? 0 : clocks;
}

std::uint64_t Usart::frame_clocks() const {
  const unsigned data_bits = (cr1() & kM) ? 9 : 8;
  const unsigned halves = 2 * (1 + data_bits) + kStopHalves[kStop.get(regs_[CR2])];
  return (std::uint64_t{halves} * bit_clocks() + 1) / 2;
}

bool Usart::interrupt_request() const {
  const std::uint32_t sr = regs_[SR], cr1 = regs_[CR1];
  return ((sr & kTxe) && (cr1 & kTxeie)) || ((sr & kTc) && (cr1 & kTcie)) ||
         ((sr & (kRxne | kOre)) && (cr1 & kRxneie)) || ((sr & kIdle) && (cr1 & kIdleie)) ||
         ((sr & kPe) && (cr1 & kPeie)) || ((sr & (kFe | kNf | kOre)) && (regs_[CR3] & kEie) && (regs_[CR3] & kDmar));
}

std::uint32_t Usart::read(std::uint32_t offset) {
  const std::uint32_t value = kRegisters.read(*this, regs_, offset);
  if (offset == SR) {
    sr_seen_ = value;
  } else if (offset == DR) {
    regs_[SR] &= ~(kRxne | (sr_seen_ & kClearedBySequence));
    sr_seen_ = 0;
    notify();
  }
  return value;
}

void Usart::write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes) {
  kRegisters.write(*this, regs_, offset, value, lanes);
}

void Usart::cr1_written(Written w) {
  const bool te_rose = !(w.before & kTe) && (regs_[CR1] & kTe);
  const bool ue_rose = !(w.before & kUe) && (regs_[CR1] & kUe);
  // Setting TE sends an idle frame before the first data frame.
  if ((te_rose || (ue_rose && (regs_[CR1] & kTe))) && !tx_busy_ && transmitting()) {
    tx_busy_ = true;
    tx_idle_frame_ = true;
    tx_left_ = frame_clocks();
  }
  start_transmission();
  start_reception();
  notify();
}

// Written data goes to the transmit data register; DR keeps what was
// received. Writing it empties TXE and, ending the usual sequence, TC.
void Usart::dr_written(Written w) {
  tdr_ = w.data & 0x1FFu;
  regs_[DR] = w.before;
  tdr_full_ = true;
  regs_[SR] &= ~(kTxe | kTc);
  start_transmission();
  notify();
}

void Usart::start_transmission() {
  if (tx_busy_ || !tdr_full_ || !transmitting()) return;
  tx_busy_ = true;
  tx_idle_frame_ = false;
  tx_data_ = tdr_;
  tx_left_ = frame_clocks();
  tdr_full_ = false;
  regs_[SR] |= kTxe;
}

void Usart::start_reception() {
  if (rx_busy_ || rx_queue_.empty() || !receiving()) return;
  rx_busy_ = true;
  rx_data_ = rx_queue_.front();
  rx_queue_.pop_front();
  rx_left_ = frame_clocks();
  idle_left_ = 0;
}

void Usart::frame_sent() {
  tx_busy_ = false;
  if (!tx_idle_frame_) {
    const unsigned data_bits = ((cr1() & kM) ? 9 : 8) - ((cr1() & kPce) ? 1 : 0);
    transmitted_.put(static_cast<std::uint8_t>(tx_data_ & ((1u << std::min(data_bits, 8u)) - 1u)));
  }
  tx_idle_frame_ = false;
  start_transmission();
  if (!tx_busy_) regs_[SR] |= kTc;
}

void Usart::deliver(std::uint8_t byte) {
  std::uint32_t data = byte;
  if (cr1() & kPce) {
    // The frame's last data bit is the parity bit the sender made.
    const unsigned bits = (cr1() & kM) ? 8 : 7;
    data &= (1u << bits) - 1u;
    const bool odd = (std::popcount(data) & 1) != 0;
    const bool parity = (cr1() & kPs) ? !odd : odd;
    data |= std::uint32_t{parity} << bits;
  }
  if (regs_[SR] & kRxne) {
    regs_[SR] |= kOre;  // DR keeps the earlier byte; this one is lost
  } else {
    regs_[DR] = data;
    regs_[SR] |= kRxne;
  }
  idle_armed_ = true;
}

void Usart::frame_received() {
  rx_busy_ = false;
  deliver(rx_data_);
  start_reception();
  if (!rx_busy_) idle_left_ = frame_clocks();
}

void Usart::receive(std::uint8_t byte) {
  if (!receiving()) return;
  deliver(byte);
  if (!rx_busy_) idle_left_ = frame_clocks();
  notify();
}

void Usart::feed(std::span<const std::uint8_t> bytes) {
  rx_queue_.insert(rx_queue_.end(), bytes.begin(), bytes.end());
  start_reception();
  notify();
}

std::uint64_t Usart::clocks_to_next_event() const {
  if (!running()) return kNoClocks;
  std::uint64_t n = kNoClocks;
  if (tx_busy_) n = std::min(n, tx_left_);
  if (rx_busy_) n = std::min(n, rx_left_);
  if (idle_left_ != 0) n = std::min(n, idle_left_);
  return n;
}

void Usart::advance(std::uint64_t bus_clocks) {
  while (bus_clocks > 0 && running()) {
    const std::uint64_t step = std::min(bus_clocks, clocks_to_next_event());
    bus_clocks -= step;
    const bool tx_ends = tx_busy_ && tx_left_ == step, rx_ends = rx_busy_ && rx_left_ == step,
               idle_ends = idle_left_ != 0 && idle_left_ == step;
    if (tx_busy_) tx_left_ -= step;
    if (rx_busy_) rx_left_ -= step;
    if (idle_left_ != 0) idle_left_ -= step;
    if (tx_ends) frame_sent();
    if (rx_ends) frame_received();
    if (idle_ends && idle_armed_ && receiving()) {
      regs_[SR] |= kIdle;
      idle_armed_ = false;
    }
    events_ += (tx_ends ? 1 : 0) + (rx_ends ? 1 : 0) + (idle_ends ? 1 : 0);
  }
  notify();
}

}  // namespace board
