// Everything a firmware says and hears outside its pins: its semihosting
// writes (to standard output and standard error, or both to standard error
// when an output has standard output), ITM stimulus port 0 and the serial
// ports' transmitters, each into the summary's console and, where asked, raw
// into its own file; the serial ports' receivers fed from files or standard
// input. The summary's lines: the console, the serial ports and ITM ports
// that sent or received, and the semihosting calls refused and the exit.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outputs/output_file.h"
#include "vboard/console.h"
#include "vboard/console_options.h"
#include "vboard/machine.h"
#include "vboard/stm32f407_board.h"

namespace vboard {

// A serial port's receiver fed from a file (read whole before the run) or a
// stream (standard input, a FIFO: read as its bytes come, at the machine's
// scheduling points). Throws cli::InputError naming the option.
class SerialInput {
 public:
  SerialInput(const PortFile& source, board::Usart& port);
  ~SerialInput();
  SerialInput(const SerialInput&) = delete;
  SerialInput& operator=(const SerialInput&) = delete;
  // Takes what a stream has now (never waits).
  void poll();
  std::uint64_t fed() const { return fed_; }
  const PortFile& source() const { return source_; }

 private:
  PortFile source_;
  board::Usart& port_;
  int fd_ = -1;
  bool owned_ = false;
  std::uint64_t fed_ = 0;
};

class FirmwareConsole {
 public:
  // Where the raw bytes go: the file opened for each --uart, in order, and for --itm.
  struct Files {
    std::vector<outputs::OutputFile*> uarts;
    outputs::OutputFile* itm = nullptr;
  };
  // standard_output_taken: an output writes standard output, so semihosting's goes to standard error.
  FirmwareConsole(Machine& machine, Stm32f407Board& board, const ConsoleOptions& options, Files files,
                  bool standard_output_taken);

  // At the machine's scheduling points: the streams' new bytes.
  void service();
  // The summary's lines (nothing for a firmware that used none of it).
  std::string report() const;
  const Console& console() const { return console_; }

 private:
  void raw(outputs::OutputFile& file, std::uint8_t byte);

  Machine& machine_;
  Stm32f407Board& board_;
  Console console_;
  std::FILE* semihosting_out_;
  std::vector<std::unique_ptr<SerialInput>> inputs_;
};

}  // namespace vboard
