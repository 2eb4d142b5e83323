// The summary's console: lines in the order they ended, named by their
// source; the last ones kept and all counted; unprintable bytes escaped,
// CR LF one line end, a line begun but not ended shown at the end.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "vboard/console.h"

namespace {

TEST(ConsoleLines, KeepTheLastAndCountAll) {
  vboard::Console c;
  for (int i = 0; i < 25; ++i) c.add("USART2", fmt::format("line {}\r\n", i));
  c.add("ITM 0", "ab\x01\tc");
  const std::string r = c.report();
  EXPECT_EQ(r.substr(0, r.find('\n')), "console:           26 lines (USART2 25, ITM 0 1), the last 20:");
  EXPECT_EQ(r.find("line 5\n"), std::string::npos);
  EXPECT_NE(r.find("  USART2 | line 6\n"), std::string::npos) << r;
  EXPECT_NE(r.find("  ITM 0  | ab\\x01\tc\n"), std::string::npos) << r;
  EXPECT_EQ(std::count(r.begin(), r.end(), '\n'), 21);
  EXPECT_EQ(c.lines(), 25u);  // the unfinished line is not yet one
}

TEST(ConsoleLines, ALongLineIsCutAndNothingIsAnEmptyReport) {
  vboard::Console c;
  EXPECT_EQ(c.report(), "");
  c.add("semihosting", std::string(1000, 'x') + "\n");
  const std::string r = c.report();
  EXPECT_NE(r.find(std::string(vboard::Console::kMaxLine, 'x') + "...\n"), std::string::npos);
  EXPECT_EQ(r.find(std::string(vboard::Console::kMaxLine + 1, 'x')), std::string::npos);
}

}  // namespace
