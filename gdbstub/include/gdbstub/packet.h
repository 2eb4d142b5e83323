// The remote protocol's framing: "$payload#cs" packets, "+"/"-" acks, the
// out-of-band interrupt byte, hex and the '}' escape of binary data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gdbstub {

// The largest payload accepted, and told to gdb as PacketSize.
inline constexpr std::size_t kMaxPayload = 0x4000;

std::uint8_t checksum(std::string_view payload);
// "$" payload "#" two hex digits. The payload must already be escaped.
std::string frame(std::string_view payload);

// Binary data as gdb sends it in X and vFlashWrite and takes it in qXfer
// replies: '#', '$', '}' and '*' go as '}' and the byte XOR 0x20.
std::string escape_binary(std::string_view data);
// Nothing when the data ends in a lone '}'.
std::optional<std::string> unescape_binary(std::string_view data);

std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::string_view text);
// Nothing for an odd length or a character that is not a hex digit.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex);
// A hex number that fits in 32 bits; nothing for an empty, malformed or too large one.
std::optional<std::uint32_t> parse_hex_u32(std::string_view hex);
// A little-endian register value of 'bytes' bytes in hex ("78563412" is 0x12345678).
std::string le_hex(std::uint64_t value, unsigned bytes);
std::optional<std::uint64_t> parse_le_hex(std::string_view hex, unsigned bytes);

// Splits what gdb sends into acks, interrupts and packets. A '$' inside a
// packet starts a new one (the truncated one is dropped); 0x03 is an
// interrupt only between packets; other stray bytes are ignored.
class PacketReader {
 public:
  struct Event {
    enum class Kind {
      packet,        // checksum good; payload as sent (still escaped)
      bad_checksum,  // answer with '-' (in ack mode)
      oversized,     // checksum good but longer than kMaxPayload; payload cut
      ack,
      nak,
      interrupt,
    };
    Kind kind;
    std::string payload;
  };

  // Appends the events in bytes to events; a packet split over calls is kept.
  void feed(std::string_view bytes, std::vector<Event>& events);
  void reset();

 private:
  enum class State { idle, payload, checksum_high, checksum_low };
  State state_ = State::idle;
  std::string payload_;
  bool oversized_ = false;
  std::uint8_t sum_ = 0;
  int received_sum_ = 0;
};

}  // namespace gdbstub
