#include "gdbstub/monitor.h"

#include <fmt/format.h>

#include <algorithm>

namespace gdbstub {
namespace {

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

void Monitor::add(std::string name, std::string usage, std::string summary, Handler handler) {
  commands_.push_back({std::move(name), std::move(usage), std::move(summary), std::move(handler)});
}

bool Monitor::has(std::string_view name) const {
  return std::any_of(commands_.begin(), commands_.end(), [&](const Command& c) { return c.name == name; });
}

std::string Monitor::help() const {
  std::size_t width = 4;
  for (const Command& c : commands_) width = std::max(width, c.usage.size());
  std::string out = fmt::format("{:<{}}  {}\n", "help", width, "list these commands");
  for (const Command& c : commands_) out += fmt::format("{:<{}}  {}\n", c.usage, width, c.summary);
  return out;
}

MonitorReply Monitor::run(std::string_view line) const {
  line = trim(line);
  const auto space = line.find_first_of(" \t");
  const std::string_view name = line.substr(0, space);
  const std::string_view arguments = space == std::string_view::npos ? std::string_view{} : trim(line.substr(space));
  if (name == "help" || name.empty()) return {true, help()};
  for (const Command& c : commands_) {
    if (c.name == name) return c.handler(arguments);
  }
  return MonitorReply::error(fmt::format("unknown monitor command \"{}\"; \"monitor help\" lists them\n", name));
}

}  // namespace gdbstub
