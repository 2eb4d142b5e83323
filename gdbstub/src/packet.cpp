#include "gdbstub/packet.h"

#include <fmt/format.h>

namespace gdbstub {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

std::uint8_t checksum(std::string_view payload) {
  std::uint8_t sum = 0;
  for (const char c : payload) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  return sum;
}

std::string frame(std::string_view payload) { return fmt::format("${}#{:02x}", payload, checksum(payload)); }

std::string escape_binary(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (const char c : data) {
    if (c == '#' || c == '$' || c == '}' || c == '*') {
      out.push_back('}');
      out.push_back(static_cast<char>(c ^ 0x20));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> unescape_binary(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] != '}') {
      out.push_back(data[i]);
      continue;
    }
    if (++i == data.size()) return std::nullopt;
    out.push_back(static_cast<char>(data[i] ^ 0x20));
  }
  return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::string to_hex(std::string_view text) {
  return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = hex_digit(hex[2 * i]), low = hex_digit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return out;
}

std::optional<std::uint32_t> parse_hex_u32(std::string_view hex) {
  if (hex.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : hex) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    value = value << 4 | static_cast<unsigned>(d);
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::string le_hex(std::uint64_t value, unsigned bytes) {
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned i = 0; i < bytes; ++i, value >>= 8) {
    out.push_back(kDigits[(value >> 4) & 0xF]);
    out.push_back(kDigits[value & 0xF]);
  }
  return out;
}

std::optional<std::uint64_t> parse_le_hex(std::string_view hex, unsigned bytes) {
  if (hex.size() != bytes * 2) return std::nullopt;
  const auto raw = from_hex(hex);
  if (!raw) return std::nullopt;
  std::uint64_t value = 0;
  for (unsigned i = bytes; i-- > 0;) value = value << 8 | (*raw)[i];
  return value;
}

void PacketReader::reset() {
  state_ = State::idle;
  payload_.clear();
  oversized_ = false;
}

void PacketReader::feed(std::string_view bytes, std::vector<Event>& events) {
  using Kind = Event::Kind;
  for (const char c : bytes) {
    switch (state_) {
      case State::idle:
        if (c == '$') {
          state_ = State::payload;
          payload_.clear();
          oversized_ = false;
          sum_ = 0;
        } else if (c == '+') {
          events.push_back({Kind::ack, {}});
        } else if (c == '-') {
          events.push_back({Kind::nak, {}});
        } else if (c == '\x03') {
          events.push_back({Kind::interrupt, {}});
        }
        break;
      case State::payload:
        if (c == '$') {  // the packet before was cut short: start again
          payload_.clear();
          oversized_ = false;
          sum_ = 0;
        } else if (c == '#') {
          state_ = State::checksum_high;
        } else {
          sum_ = static_cast<std::uint8_t>(sum_ + static_cast<std::uint8_t>(c));
          if (payload_.size() < kMaxPayload) {
            payload_.push_back(c);
          } else {
            oversized_ = true;
          }
        }
        break;
      case State::checksum_high:
        received_sum_ = hex_digit(c) << 4;
        state_ = hex_digit(c) < 0 ? State::idle : State::checksum_low;
        if (state_ == State::idle) events.push_back({Kind::bad_checksum, {}});
        break;
      case State::checksum_low: {
        state_ = State::idle;
        const int low = hex_digit(c);
        if (low < 0 || (received_sum_ | low) != sum_) {
          events.push_back({Kind::bad_checksum, {}});
        } else {
          events.push_back({oversized_ ? Kind::oversized : Kind::packet, std::move(payload_)});
        }
        payload_.clear();
        break;
      }
    }
  }
}

}  // namespace gdbstub
