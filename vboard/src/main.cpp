#include <fmt/format.h>
#include "vboard/board_runner.h"
int main(int, char** argv) {
  auto image = vboard::ElfImage::load(argv[1]);
  vboard::BoardRunner b(image);
  vboard::RunLimits l; l.seconds = std::stold(argv[2]);
  auto r = b.run(l);
  auto s = b.chip().lcd.shown();
  fmt::print("outcome {} {}\n|{}|\n|{}|\nticks {} s {} cycles {} wall {}\n", int(r.outcome), r.report, s[0], s[1], b.ticks(), (double)b.seconds(), b.cycles(), b.wall_seconds());
}
