// Real gdb-multiarch, in batch mode, against the stub over the stand-in core
// loaded with the firmware image, for what the virtual board cannot start
// with: flash erased, the image brought by gdb's load. Sessions on the board
// itself are in tests/vboard/gdb_session_test.cpp.
#include <fmt/format.h>
#include <gdbstub/session.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "gdb_batch.h"
#include "run_tool.h"
#include "standin_core.h"

namespace {

using tonelock_test::expect_in_order;
using tonelock_test::have_gdb;

using gdbstub::ResumeAction;
using gdbstub_test::StandInCore;
using testing::HasSubstr;

struct Script {
  const char* name;
  StandInCore::Options options;
  std::vector<std::string> commands;  // after "target remote"
  std::vector<std::string> expected;  // regular expressions gdb's output must match, in order
  std::vector<std::string> console;   // the same for the target's console (monitor output, stop details)
};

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

INSTANTIATE_TEST_SUITE_P(
    Stub, GdbSession,
    testing::Values(
        Script{"load_into_blank_flash",
               {.tick_handler = "TIM5_IRQHandler", .tick_variable = "K", .fault_at_tick = 0, .blank_flash = true},
               {"print/x *(unsigned *)0x08000004", "load", "compare-sections", "monitor reset", "maintenance flush register-cache",
                "print $pc", "detach"},
               {R"(\$1 = 0xffffffff)", R"(Loading section \.isr_vector)", R"(Start address 0x0*80024b0)",
                R"(Transfer rate)", R"(Section \.text, range 0x[0-9a-f]+ -- 0x[0-9a-f]+: matched)",
                R"(\$2 = \(void \(\*\)\(void\)\) 0x80024b0 <Reset_Handler\(\)>)",
                R"(Inferior 1 \(Remote target\) detached)"},
               {R"(reset: core halted at the reset vector, pc 0x080024b0)"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
