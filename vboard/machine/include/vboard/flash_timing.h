// The read side of the flash interface as FLASH->ACR sets it: how long an
// instruction fetch (I-code) or a data read (D-code) of a flash line takes.
// The flash array delivers a 128-bit line in LATENCY + 1 cycles and reads one
// line at a time; each bus keeps the last line it read (a read of that line
// takes one cycle, as at zero wait states). The prefetch buffer reads the line
// after the one the I-bus is reading while the array is idle; the
// instruction cache keeps 64 lines, the data cache 8, least recently used
// out first.
//
// Times are cycles relative to a moment the caller chooses ("now" = 0); a
// read asked in cycle `at` (its address phase) returns the cycle its data
// arrives. shift() moves "now" on.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vboard {

// What FLASH->ACR sets for reads.
struct FlashSetup {
  unsigned latency = 0;  // wait states
  bool prefetch = false, icache = false, dcache = false;
  bool icache_reset = false, dcache_reset = false;

  static FlashSetup from_acr(std::uint32_t acr);
  bool operator==(const FlashSetup&) const = default;
};

// A read of the flash array, for an account of where a run's cycles go.
struct FlashRead {
  std::uint32_t line = 0;  // the line's offset into flash
  bool data = false;       // a D-code read (a literal), else an instruction fetch or the prefetch buffer's
  std::int32_t at = 0;     // the cycle the array starts it
  std::int32_t arrives = 0;
};

class FlashTiming {
 public:
  static constexpr std::uint32_t kLineBytes = 16;
  static constexpr std::uint32_t kNoLine = 0xFFFFFFFFu;
  static constexpr std::size_t kInstructionLines = 64, kDataLines = 8;

  // The line of an offset into flash.
  static constexpr std::uint32_t line_of(std::uint32_t offset) { return offset & ~(kLineBytes - 1); }

  // An I-code read of a line, asked in cycle `at`. keep_line: the I-bus's line
  // buffer keeps the line it held (the read costs its time all the same).
  std::int32_t fetch(std::uint32_t line, std::int32_t at, const FlashSetup& setup, bool keep_line = false);
  // A D-code read of a line (a literal, a constant), asked in cycle `at`.
  std::int32_t read(std::uint32_t line, std::int32_t at, const FlashSetup& setup);

  // The caches as the setup has them: a cache that is off or being reset holds nothing.
  void apply(const FlashSetup& setup);
  // `cycles` pass: every time moves that much closer; none goes below
  // `floor`, the earliest cycle a caller will ask a read in.
  void shift(std::int32_t cycles, std::int32_t floor);
  // The lines the buses and caches hold, and when the array and the prefetch
  // buffer are done; two states that compare equal time every read alike.
  bool operator==(const FlashTiming& o) const;
  // The state as three words and the caches it shares: states with equal
  // words and equal caches (compare them with same_caches) time alike.
  std::array<std::uint64_t, 3> words() const;
  bool same_caches(const FlashTiming& o) const;
  // A hash of what the caches hold (0 when they hold nothing): equal caches, equal hashes.
  std::uint64_t caches_hash() const;
  // Every read of the array from now on is added to `log` (none: nullptr).
  // The log is no part of the state: states compare alike without it.
  void log_reads(std::vector<FlashRead>* log) { log_ = log; }

 private:
  // Lines, most recently used first.
  template <std::size_t N>
  struct Cache {
    std::array<std::uint32_t, N> lines{};
    std::uint8_t size = 0;
    bool take(std::uint32_t line);  // a hit moves it to the front
    bool holds(std::uint32_t line) const;
    void put(std::uint32_t line);
    bool operator==(const Cache& o) const {
      return size == o.size && std::equal(lines.begin(), lines.begin() + size, o.lines.begin());
    }
  };
  // The caches' contents, shared by copies of the state until one changes
  // them (they are off more often than not, and the state is copied a lot).
  struct Caches {
    Cache<kInstructionLines> instructions;
    Cache<kDataLines> data;
    bool operator==(const Caches&) const = default;
  };
  Caches& caches();  // this state's own copy, to change

  std::int32_t array_read(std::int32_t at, unsigned latency, std::uint32_t line, bool data);
  void prefetch_after(std::uint32_t line, std::int32_t at, const FlashSetup& setup);
  bool instruction_cached(std::uint32_t line) const { return caches_ && caches_->instructions.holds(line); }

  std::uint32_t i_line_ = kNoLine, d_line_ = kNoLine;
  std::uint32_t prefetched_ = kNoLine;
  std::int32_t prefetch_ready_ = 0;
  std::int32_t array_free_ = 0;  // the cycle the array's last read delivers
  std::shared_ptr<const Caches> caches_;  // none: both empty
  std::vector<FlashRead>* log_ = nullptr;
};

}  // namespace vboard
