// Reference levels for PE15, one a sample tick.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trace/decimal.h"

namespace trace {

// Levels from a file of '0' and '1' characters, one a tick (whitespace
// between them is ignored), read a block at a time as they are needed, so a
// long file or an endless stream (a FIFO, a device) takes bounded memory. A
// stream that keeps a read waiting gives up on a stop request
// (cli::WaitAbandoned, cli/stop_signals.h).
class RefBits {
 public:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 16;

  // Throws cli::InputError when the file cannot be opened for reading.
  explicit RefBits(const std::filesystem::path& file);
  ~RefBits();
  RefBits(RefBits&& other) noexcept;
  RefBits& operator=(RefBits&&) = delete;
  RefBits(const RefBits&) = delete;

  // The next level, or nothing at the end of the input. Throws cli::InputError
  // for a byte other than '0', '1' and whitespace, and for a read error.
  std::optional<bool> next() {
    while (true) {
      while (at_ < end_) {
        const char c = block_[at_++];
        if (c == '0' || c == '1') {
          ++levels_;
          return c == '1';
        }
        if (c != ' ' && (c < '\t' || c > '\r')) bad_byte(c);
      }
      if (!refill()) return std::nullopt;
    }
  }
  std::uint64_t levels() const { return levels_; }  // given so far
  bool regular_file() const { return regular_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  bool refill();
  [[noreturn]] void bad_byte(char c) const;

  std::filesystem::path file_;
  int fd_ = -1;
  bool regular_ = false;
  std::unique_ptr<char[]> block_;
  std::size_t at_ = 0, end_ = 0;
  std::uint64_t block_offset_ = 0;  // of block_[0] in the file
  std::uint64_t levels_ = 0;
};

// Reads a regular file's levels ahead of a run and keeps none: how many it
// holds, counting up to `enough` of them (all when not given); nothing for a
// stream, which can be read only once. Throws as RefBits does for what it reads.
std::optional<std::uint64_t> count_ref_bits(const std::filesystem::path& file, std::optional<std::uint64_t> enough);

// A square wave of frequency F sampled at the true tick rate (84 MHz / 841):
// high at tick t when frac((t - 1) * F * 841 / 84e6) < D, in exact integers.
class SquareWave {
 public:
  SquareWave(Decimal hertz, Decimal duty);
  bool next();  // the level for the next tick, from tick 1

 private:
  unsigned __int128 step_, modulus_, threshold_scale_, threshold_;
  unsigned __int128 phase_ = 0;  // (t - 1) * F * 841, modulo 84e6 in F's units
};

}  // namespace trace
