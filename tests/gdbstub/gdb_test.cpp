// Real gdb-multiarch, in batch mode, against the stub over the stand-in core
// loaded with the firmware image: what a developer types, and what they see.
#include <fmt/format.h>
#include <gdbstub/session.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "run_tool.h"
#include "standin_core.h"

namespace {

using gdbstub::ResumeAction;
using gdbstub_test::StandInCore;
using testing::HasSubstr;

bool have_gdb() { return std::system("command -v gdb-multiarch >/dev/null 2>&1") == 0; }

struct Script {
  const char* name;
  StandInCore::Options options;
  std::vector<std::string> commands;  // after "target remote"
  std::vector<std::string> expected;  // regular expressions gdb's output must match, in order
  std::vector<std::string> console;   // the same for the target's console (monitor output, stop details)
};

// Each pattern must match after the previous one's match.
void expect_in_order(const std::string& text, const std::vector<std::string>& patterns, const char* stream) {
  std::size_t at = 0;
  for (const std::string& pattern : patterns) {
    std::smatch match;
    const std::string rest = text.substr(at);
    ASSERT_TRUE(std::regex_search(rest, match, std::regex(pattern)))
        << "no \"" << pattern << "\" after offset " << at << " of gdb's " << stream << ":\n" << text;
    at += static_cast<std::size_t>(match.position(0) + match.length(0));
  }
}

void PrintTo(const Script& s, std::ostream* os) { *os << s.name; }

class GdbSession : public testing::TestWithParam<Script> {};

TEST_P(GdbSession, DrivesTheStub) {
  if (!have_gdb()) GTEST_SKIP() << "gdb-multiarch is not installed (scripts/deps installs it)";
  if (!std::filesystem::exists(TONELOCK_FIRMWARE_ELF)) GTEST_SKIP() << "build the firmware preset first";
  const Script& script = GetParam();

  const auto image = vboard::ElfImage::load(TONELOCK_FIRMWARE_ELF);
  StandInCore core(image, script.options);
  gdbstub::Monitor commands;
  commands.add("time", "time", "simulated time", [&](std::string_view) {
    return gdbstub::MonitorReply{true, fmt::format("ticks: {}\n", core.ticks())};
  });
  gdbstub::Session session(core, {.port = 0,
                                  .memory_map = StandInCore::memory_map(),
                                  .commands = std::move(commands),
                                  .attach_timeout = std::chrono::seconds(60)});
  ResumeAction ended = ResumeAction::run;
  std::thread machine([&] { ended = gdbstub_test::run_standin(session, core); });

  tonelock_test::ScratchDir dir(std::string("gdb-") + script.name);
  {
    std::ofstream gdbinit(dir / "script.gdb");
    gdbinit << "set pagination off\nset confirm off\nset width 0\n";
    gdbinit << fmt::format("target remote 127.0.0.1:{}\n", session.port());
    for (const std::string& c : script.commands) gdbinit << c << "\n";
  }
  const auto result = tonelock_test::run(
      dir, fmt::format("timeout 120 gdb-multiarch --batch -nx -x {} {}", (dir / "script.gdb").string(),
                       TONELOCK_FIRMWARE_ELF));
  machine.join();

  EXPECT_EQ(result.status, 0) << result.out << result.err;
  expect_in_order(result.out, script.expected, "output");
  expect_in_order(result.err, script.console, "console (standard error)");
  EXPECT_EQ(ended, ResumeAction::detach);
  EXPECT_TRUE(core.breakpoints.empty()) << "gdb left a breakpoint behind";
  EXPECT_TRUE(core.watchpoints.empty()) << "gdb left a watchpoint behind";
}

std::string vector_words() {
  const auto image = vboard::ElfImage::load(TONELOCK_FIRMWARE_ELF);
  const auto& bytes = image.segments().front().bytes;
  std::string words;
  for (unsigned i = 0; i < 4; ++i) {
    std::uint32_t w = 0;
    std::memcpy(&w, bytes.data() + 4 * i, 4);
    words += fmt::format("\\s+0x{:08x}", w);
  }
  return words;
}

INSTANTIATE_TEST_SUITE_P(
    Stub, GdbSession,
    testing::Values(
        Script{"registers_memory_monitor",
               {},
               {"info registers", "print $s0", "print $s1", "print $d0", "print/x $fpscr", "print/x $msp", "x/4wx 0x08000000",
                "monitor help", "monitor time", "detach"},
               {R"(Reset_Handler \(\) at .*startup_stm32f407vgtx\.cpp)", R"(r0\s+0x1000)", R"(pc\s+0x80024b0)",
                R"(xpsr\s+0x1000000)", R"(fpscr\s+0x3000000)", R"(msp\s+0x20020000)", R"(control\s+0x0)",
                R"(\$1 = 1\.5)", R"(\$2 = 2\n)", R"(\$3 = 2\.00000047)", R"(\$4 = 0x3000000)", R"(\$5 = 0x20020000)", "0x8000000 <[^>]+>:" + vector_words(),
                R"(Inferior 1 \(Remote target\) detached)"},
               {R"(help\s+list these commands)", R"(time\s+simulated time)", R"(reset\s+reset the core)",
                R"(ticks: 0)"}},
        Script{"break_watch_step",
               {},
               {"break TIM5_IRQHandler", "continue", "info line *$pc", "backtrace", "print K", "delete", "watch K",
                "continue", "delete", "stepi", "stepi", "info registers pc", "rwatch K", "continue", "delete",
                "monitor time", "detach"},
               {R"(Breakpoint 1 at 0x[0-9a-f]+: file .*stm32f4xx_it\.cpp)",
                R"(Breakpoint 1, TIM5_IRQHandler \(\) at .*stm32f4xx_it\.cpp)",
                R"(Line \d+ of ".*stm32f4xx_it\.cpp")", R"(#0 +TIM5_IRQHandler)", R"(<signal handler called>)",
                R"(#2 +0x[0-9a-f]+ in Reset_Handler)", R"(\$1 = 0)", R"(Hardware watchpoint 2: K)",
                R"(Old value = 0\s+New value = 1)", R"(0x[0-9a-f]+\s+\d+\s)", R"(pc\s+0x[0-9a-f]+)",
                R"(Hardware read watchpoint 3: K)", R"(Value = 1)", R"(Inferior 1 \(Remote target\) detached)"},
               {R"(ticks: 2)"}},
        Script{"load_into_blank_flash",
               {.tick_handler = "TIM5_IRQHandler", .tick_variable = "K", .fault_at_tick = 0, .blank_flash = true},
               {"print/x *(unsigned *)0x08000004", "load", "compare-sections", "monitor reset", "maintenance flush register-cache",
                "print $pc", "detach"},
               {R"(\$1 = 0xffffffff)", R"(Loading section \.isr_vector)", R"(Start address 0x0*80024b0)",
                R"(Transfer rate)", R"(Section \.text, range 0x[0-9a-f]+ -- 0x[0-9a-f]+: matched)",
                R"(\$2 = \(void \(\*\)\(void\)\) 0x80024b0 <Reset_Handler\(\)>)",
                R"(Inferior 1 \(Remote target\) detached)"},
               {R"(reset: core halted at the reset vector, pc 0x080024b0)"}},
        Script{"fault_stop",
               {.tick_handler = "TIM5_IRQHandler", .tick_variable = "K", .fault_at_tick = 1},
               {"continue", "print/x *(unsigned *)0xE000ED28", "print/x *(unsigned *)0xE000ED2C", "monitor reason",
                "detach"},
               {R"(Program received signal SIGSEGV)", R"(HardFault_Handler \(\) at .*stm32f4xx_it\.cpp)",
                R"(\$1 = 0x100)", R"(\$2 = 0x40000000)", R"(Inferior 1 \(Remote target\) detached)"},
               {R"(HardFault: instruction bus error, escalated)", R"(HardFault: instruction bus error, escalated)"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
