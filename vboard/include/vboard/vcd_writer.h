// Value change dump of the board's signals, for GTKWave or PulseView.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board/units.h"
#include "vboard/probes.h"

namespace vboard {

class VcdWriter {
 public:
  // Writes the header; out stays owned by the caller. Times are in nanoseconds.
  explicit VcdWriter(std::FILE* out);
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  void change(Wave w, std::uint32_t value, board::Nanoseconds at);
  // Throws std::runtime_error when the stream has failed.
  void flush();

 private:
  std::FILE* out_;
  std::string buffer_;
  std::uint64_t last_time_ = 0;
  bool any_time_ = false;
};

}  // namespace vboard
