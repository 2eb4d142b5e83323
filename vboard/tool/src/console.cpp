#include "vboard/console.h"

#include <fmt/format.h>

#include <algorithm>

namespace vboard {

void Console::add(const std::string& source, std::string_view bytes) {
  if (bytes.empty()) return;
  if (counts_.try_emplace(source, 0).second) order_.push_back(source);
  std::string& text = partial_[source];
  for (const char c : bytes) {
    if (c == '\n') {
      end_line(source, text);
    } else if (c == '\r') {
      continue;  // a CR LF ends one line
    } else if (text.size() < kMaxLine) {
      const auto u = static_cast<unsigned char>(c);
      text += u >= 0x20 && u < 0x7F ? std::string(1, c) : c == '\t' ? std::string("\t") : fmt::format("\\x{:02X}", u);
      if (text.size() >= kMaxLine) text += "...";
    }
  }
}

void Console::end_line(const std::string& source, std::string& text) {
  ++counts_[source];
  ++total_;
  shown_.push_back({source, std::move(text)});
  text.clear();
  if (shown_.size() > kShown) shown_.pop_front();
}

std::string Console::report() const {
  std::deque<Line> shown = shown_;
  std::uint64_t total = total_;
  std::map<std::string, std::uint64_t> counts = counts_;
  for (const std::string& source : order_) {
    const auto it = partial_.find(source);
    if (it == partial_.end() || it->second.empty()) continue;
    shown.push_back({source, it->second});
    ++counts[source];
    ++total;
    if (shown.size() > kShown) shown.pop_front();
  }
  if (total == 0) return {};
  std::string per_source;
  for (const std::string& source : order_) {
    if (counts[source] == 0) continue;
    per_source += fmt::format("{}{} {}", per_source.empty() ? "" : ", ", source, counts[source]);
  }
  std::size_t width = 0;
  for (const Line& l : shown) width = std::max(width, l.source.size());
  std::string out = fmt::format("console:           {} line{} ({}){}\n", total, total == 1 ? "" : "s", per_source,
                                total > shown.size() ? fmt::format(", the last {}:", shown.size()) : ":");
  for (const Line& l : shown) out += fmt::format("  {:<{}} | {}\n", l.source, width, l.text);
  return out;
}

}  // namespace vboard
