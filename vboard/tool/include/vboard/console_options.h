// The options of the firmware's console: what a serial port sends and the
// ITM's port 0 written raw to a file or standard output (--uart N[=FILE],
// --itm FILE|-), and what a serial port receives fed from a file or standard
// input (--uart-in N=FILE|-). Ports are numbered as the chip numbers them: 1
// to 6 for USART1, USART2, USART3, UART4, UART5 and USART6.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vboard {

struct PortFile {
  unsigned port = 0;
  std::string path;  // "-": standard output (or input)
  bool operator==(const PortFile&) const = default;
};

class ConsoleOptions {
 public:
  static constexpr unsigned kPorts = 6;

  void add_to(CLI::App& app);
  // After parsing; throws CLI::ValidationError for a port given twice.
  void check_parsed() const;

  // Each --uart, in order.
  std::vector<PortFile> uart_outputs() const;
  std::vector<PortFile> uart_inputs() const;
  const std::optional<std::string>& itm() const { return itm_; }

  // "USART2", "UART4".
  static std::string port_name(unsigned port);
  // "2" or "2=FILE" as --uart takes it (file: what a bare number means); nothing when malformed.
  static std::optional<PortFile> parse(std::string_view text, std::optional<std::string_view> file);

 private:
  std::vector<std::string> uart_, uart_in_;
  std::optional<std::string> itm_;
};

}  // namespace vboard
