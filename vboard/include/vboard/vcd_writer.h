// Value change dump of the board's signals, for GTKWave or PulseView.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vboard/board_runner.h"

namespace vboard {

class VcdWriter {
 public:
  // Writes the header; out stays owned by the caller. Times are in nanoseconds.
  explicit VcdWriter(std::FILE* out);
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  void change(Signal s, std::uint32_t value, Seconds at);
  // Throws std::runtime_error when the stream has failed.
  void flush();

 private:
  std::FILE* out_;
  std::string buffer_;
  std::uint64_t last_time_ = 0;
  bool any_time_ = false;
};

}  // namespace vboard
