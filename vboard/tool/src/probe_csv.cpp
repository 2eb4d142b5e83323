#include "vboard/probe_csv.h"

#include <fmt/format.h>

namespace vboard {

ProbeCsv::ProbeCsv(outputs::OutputFile& file, Stm32f407Board& board, std::vector<PinName> pins) {
  file.write("time_ns,pin,level\n");
  const std::uint64_t start = board.time().nanoseconds().value;
  for (const PinName& p : pins)
    fmt::format_to(std::back_inserter(file.buffer()), "{},{},{}\n", start, p.name(),
                   port_of(board.chip(), p.port).level(p.pin) ? 1 : 0);
  file.written();
  for (const char letter : kPortLetters) {
    std::vector<std::pair<unsigned, std::string>> watched;
    for (const PinName& p : pins)
      if (p.port == letter) watched.emplace_back(p.pin, p.name());
    if (watched.empty()) continue;
    port_of(board.chip(), letter).pins().connect([&file, &board, watched](std::uint16_t before, std::uint16_t after) {
      if (file.failed()) return;
      const std::uint64_t at = board.time().nanoseconds().value;
      for (const auto& [pin, name] : watched)
        if (((before ^ after) >> pin) & 1u)
          fmt::format_to(std::back_inserter(file.buffer()), "{},{},{}\n", at, name, (after >> pin) & 1u);
      file.written();
    });
  }
}

}  // namespace vboard
