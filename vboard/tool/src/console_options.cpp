#include "vboard/console_options.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <set>

namespace vboard {

namespace {

constexpr std::array<const char*, ConsoleOptions::kPorts> kPortNames{"USART1", "USART2", "USART3",
                                                                     "UART4",  "UART5",  "USART6"};

CLI::Validator port_file(bool file_required) {
  return CLI::Validator(
      [file_required](std::string& text) {
        if (ConsoleOptions::parse(text, file_required ? std::nullopt : std::optional<std::string_view>("-")))
          return std::string();
        return fmt::format("'{}' is not {}: the port is 1 to 6 (USART1-3, UART4, UART5, USART6)", text,
                           file_required ? "PORT=FILE" : "PORT or PORT=FILE");
      },
      "", "port and file");  // the type name says what it takes
}

}  // namespace

std::string ConsoleOptions::port_name(unsigned port) {
  return port >= 1 && port <= kPorts ? kPortNames[port - 1] : fmt::format("port {}", port);
}

std::optional<PortFile> ConsoleOptions::parse(std::string_view text, std::optional<std::string_view> file) {
  const auto eq = text.find('=');
  const std::string_view number = text.substr(0, eq);
  unsigned port = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), port);
  if (error != std::errc() || end != number.data() + number.size() || port < 1 || port > kPorts) return std::nullopt;
  if (eq == std::string_view::npos) {
    if (!file) return std::nullopt;
    return PortFile{port, std::string(*file)};
  }
  const std::string_view path = text.substr(eq + 1);
  if (path.empty()) return std::nullopt;
  return PortFile{port, std::string(path)};
}

void ConsoleOptions::add_to(CLI::App& app) {
  app.add_option("--uart", uart_,
                 "Write what serial port N sends (1 to 6: USART1, USART2, USART3, UART4, UART5, USART6), its raw "
                 "bytes as each frame's stop bit ends, to FILE, or to standard output without one ('-'); the "
                 "summary's console shows its lines. Repeat for more ports")
      ->check(port_file(false))
      ->type_name("N[=FILE]");
  app.add_option("--uart-in", uart_in_,
                 "Feed serial port N's receiver from FILE ('-': standard input), a byte a frame back to back at "
                 "the baud rate the firmware set, from when its receiver is on. A file is read whole before the "
                 "run; standard input or a FIFO as its bytes come")
      ->check(port_file(true))
      ->type_name("N=FILE");
  app.add_option("--itm", itm_,
                 "Write what the firmware sends through ITM stimulus port 0 (its console) to FILE ('-': standard "
                 "output); the summary's console shows its lines, and counts the other ports' bytes")
      ->type_name("FILE");
}

std::vector<PortFile> ConsoleOptions::uart_outputs() const {
  std::vector<PortFile> out;
  for (const std::string& t : uart_) out.push_back(*parse(t, "-"));
  return out;
}

std::vector<PortFile> ConsoleOptions::uart_inputs() const {
  std::vector<PortFile> out;
  for (const std::string& t : uart_in_) out.push_back(*parse(t, std::nullopt));
  return out;
}

void ConsoleOptions::check_parsed() const {
  for (const auto& [option, list] : {std::pair{"--uart", uart_outputs()}, std::pair{"--uart-in", uart_inputs()}}) {
    std::set<unsigned> seen;
    for (const PortFile& p : list)
      if (!seen.insert(p.port).second)
        throw CLI::ValidationError(option, fmt::format("port {} ({}) is given twice", p.port, port_name(p.port)));
  }
  const auto inputs = uart_inputs();
  if (std::count_if(inputs.begin(), inputs.end(), [](const PortFile& p) { return p.path == "-"; }) > 1)
    throw CLI::ValidationError("--uart-in", "standard input can feed one port only");
}

}  // namespace vboard
