// The firmware's console as the summary shows it: the lines it wrote through
// semihosting, ITM stimulus port 0 and each serial port, in the order they
// ended, each named by where it came from. The last kShown lines are kept
// (a firmware that prints for ever costs no memory), with a count of all;
// bytes that are not printable are shown as \xNN.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vboard {

class Console {
 public:
  static constexpr std::size_t kShown = 20;
  static constexpr std::size_t kMaxLine = 200;  // longer lines are cut there (and end with "...")

  // Bytes from a source ("semihosting", "ITM 0", "USART2"), as they come.
  void add(const std::string& source, std::string_view bytes);
  // The summary's section (empty when nothing came): the lines shown and how
  // many each source wrote. Unfinished lines count as lines.
  std::string report() const;
  std::uint64_t lines() const { return total_; }

 private:
  struct Line {
    std::string source, text;
  };
  void end_line(const std::string& source, std::string& text);

  std::map<std::string, std::string> partial_;  // a line begun, by source
  std::map<std::string, std::uint64_t> counts_;
  std::vector<std::string> order_;  // sources in the order they first wrote
  std::deque<Line> shown_;
  std::uint64_t total_ = 0;
};

}  // namespace vboard
