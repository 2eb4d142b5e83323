// Real gdb-multiarch, in batch mode, against tonelock-vboard --gdb: what a
// developer types and sees, on the firmware and on images that fault, and
// the proof that halts leave the run's outputs as they would have been.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gdbstub/packet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "gdb_batch.h"
#include "run_tool.h"  // tests/support
#include "vboard/elf_image.h"

namespace {

using tonelock_test::expect_in_order;
using tonelock_test::have_gdb;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// tonelock-vboard running in the background, its output going to files.
class BoardProcess {
 public:
  BoardProcess(const tonelock_test::ScratchDir& dir, const std::vector<std::string>& args)
      : out_(dir / "board.out"), err_(dir / "board.err") {
    std::vector<std::string> argv{TONELOCK_VBOARD};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      std::freopen(out_.c_str(), "w", stdout);
      std::freopen(err_.c_str(), "w", stderr);
      std::vector<char*> c;
      for (std::string& a : argv) c.push_back(a.data());
      c.push_back(nullptr);
      ::execv(c[0], c.data());
      std::_Exit(127);
    }
  }
  ~BoardProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The port it printed, once it has.
  std::optional<unsigned> port() {
    const std::regex listening(R"(listening on 127\.0\.0\.1:(\d+))");
    for (auto waited = 0ms; waited < 20s; waited += 20ms) {
      std::smatch m;
      const std::string text = err();
      if (std::regex_search(text, m, listening)) return static_cast<unsigned>(std::stoul(m[1]));
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
  // Its exit status; -1 if it has not ended within the time (it is killed then).
  int wait(std::chrono::seconds limit) {
    for (auto waited = 0ms; waited < limit; waited += 20ms) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  void signal(int number) const { ::kill(pid_, number); }
  // Its resident memory now (-1 when it has gone).
  long resident_kib() const {
    std::ifstream status(fmt::format("/proc/{}/status", pid_));
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
  }
  std::string out() const { return tonelock_test::slurp(out_); }
  std::string err() const { return tonelock_test::slurp(err_); }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
};

struct Session {
  tonelock_test::Result gdb;
  int board_status;
  std::string board_out, board_err;
};

// The board with --gdb 0 (and --gdb-wait) and the arguments given; gdb connects and runs the commands.
Session run_with_gdb(const tonelock_test::ScratchDir& dir, const std::string& elf, const std::vector<std::string>& args,
                     const std::vector<std::string>& commands, bool wait = true, const char* target = "remote") {
  std::vector<std::string> board_args{elf, "--no-progress", "--gdb", "0"};
  if (wait) board_args.push_back("--gdb-wait");
  board_args.insert(board_args.end(), args.begin(), args.end());
  BoardProcess board(dir, board_args);
  const auto port = board.port();
  if (!port) {
    ADD_FAILURE() << "the board printed no port:\n" << board.err();
    return {};
  }
  {
    std::ofstream script(dir / "script.gdb");
    script << "set pagination off\nset confirm off\nset width 0\n";
    script << fmt::format("target {} 127.0.0.1:{}\n", target, *port);
    for (const std::string& c : commands) script << c << "\n";
  }
  Session run;
  run.gdb = tonelock_test::run(
      dir, fmt::format("timeout 120 gdb-multiarch --batch -nx -x {} {}", (dir / "script.gdb").string(), elf));
  run.board_status = board.wait(120s);
  run.board_out = board.out();
  run.board_err = board.err();
  return run;
}

std::string image_path(const char* name) {
  return name == nullptr ? std::string(TONELOCK_FIRMWARE_ELF)
                         : (fs::path(TONELOCK_VBOARD_IMAGES) / fmt::format("{}.elf", name)).string();
}

struct Script {
  const char* name;
  const char* image;  // nullptr: the firmware
  std::vector<std::string> args;
  std::vector<std::string> commands;  // after "target remote"
  std::vector<std::string> gdb_out;   // regular expressions gdb's output must match, in order
  std::vector<std::string> console;   // the same for the target's console (monitor output, stop details)
  int status;                         // the board's
  std::vector<std::string> board_out; // what the board then prints, in order
  std::function<void(const Session&)> also = {};
  bool wait = true;  // --gdb-wait
  const char* target = "remote";  // or extended-remote
};

void PrintTo(const Script& s, std::ostream* os) { *os << s.name; }

class GdbOnTheBoard : public ::testing::TestWithParam<Script> {};

TEST_P(GdbOnTheBoard, DrivesTheRun) {
  if (!have_gdb()) GTEST_SKIP() << "gdb-multiarch is not installed (scripts/deps installs it)";
  const Script& s = GetParam();
  const std::string elf = image_path(s.image);
  if (!fs::exists(elf)) GTEST_SKIP() << "no image at " << elf;
  tonelock_test::ScratchDir dir(std::string("gdb-board-") + s.name);
  const Session run = run_with_gdb(dir, elf, s.args, s.commands, s.wait, s.target);
  EXPECT_EQ(run.gdb.status, 0) << run.gdb.out << run.gdb.err;
  expect_in_order(run.gdb.out, s.gdb_out, "gdb's output");
  expect_in_order(run.gdb.err, s.console, "gdb's console (standard error)");
  EXPECT_EQ(run.board_status, s.status) << run.board_out << run.board_err;
  expect_in_order(run.board_out, s.board_out, "the board's output");
  if (s.also) s.also(run);
}

// Read while the cases are listed, before any test runs: without a firmware
// image (the host build alone) the sessions skip, and nothing must throw here.
std::string vector_words() {
  if (!fs::exists(TONELOCK_FIRMWARE_ELF)) return {};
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

const std::vector<std::string> kSummary = {R"(\| Fin=)", R"(display shows:)", R"(simulated time:\s+1\.500000 s)",
                                           R"(sample ticks:)", R"(speed:)"};

INSTANTIATE_TEST_SUITE_P(
    Sessions, GdbOnTheBoard,
    ::testing::Values(
        // What the issue asks for, in its order.
        Script{"break_print_watch_step_look",
               nullptr,
               {"--ref-hz", "1000", "--seconds", "1.5"},
               {"break TIM5_IRQHandler", "continue", "print K", "info line *$pc", "delete", "watch K", "continue",
                "delete", "print $s0", "print/x $fpscr", "x/4wx 0x08000000", "stepi", "stepi", "stepi",
                "info registers pc", "monitor lcd", "monitor time", "detach"},
               {R"(Reset_Handler \(\) at .*startup_stm32f407vgtx\.cpp)", R"(Breakpoint 1 at 0x[0-9a-f]+: file .*stm32f4xx_it\.cpp)",
                R"(Breakpoint 1, TIM5_IRQHandler \(\) at .*stm32f4xx_it\.cpp)", R"(\$1 = \d+)",
                R"(Line \d+ of ".*stm32f4xx_it\.cpp")", R"(Hardware watchpoint 2: K)", R"(Old value = \d+\s+New value = \d+)",
                R"(\$2 = -?[0-9.e+-]+)", R"(\$3 = 0x[0-9a-f]+)", "0x8000000 <g_pfnVectors>:" + vector_words(),
                R"(pc\s+0x[0-9a-f]+)", R"(Inferior 1 \(Remote target\) detached)"},
               {R"(\+----------------\+)", R"(display shows:)", R"(simulated time: 0\.6\d+ s)", R"(core cycles:\s+\d+)",
                R"(sample ticks:\s+\d+ \(K = \d+\))"},
               0,
               kSummary,
               [](const Session& run) {
                 std::smatch m;
                 ASSERT_TRUE(std::regex_search(run.gdb.out, m, std::regex(R"(\$1 = (\d+))")));
                 const long k = std::stol(m[1]);
                 EXPECT_GE(k, 128);
                 EXPECT_LE(k, 32768);
               }},
        // Registers at reset, written and read back; the FPU's as gdb builds them; memory and the monitor.
        Script{"registers_memory_monitor",
               nullptr,
               {"--ref-hz", "1000", "--seconds", "1.5"},
               {"info registers pc msp xpsr control", "set $s0 = 1.5", "set $s1 = 2", "print $s0", "print $d0",
                "set $r3 = 0x1234", "print/x $r3", "x/2wx 0x00000000", "print/x *(unsigned *)0xE000ED00",
                "monitor help", "monitor ref", "monitor ref hz 2500", "monitor ref",
                "set $r3 = 0", "set $s0 = 0", "set $s1 = 0", "detach"},
               {R"(pc\s+0x80024b0\s+0x80024b0 <Reset_Handler\(\)>)", R"(msp\s+0x20020000)", R"(xpsr\s+0x[0-9a-f]?1000000)",
                R"(control\s+0x0)", R"(\$1 = 1\.5)", R"(\$2 = 2\.00000047)", R"(\$3 = 0x1234)",
                R"(0x0:\s+0x20020000\s+0x080024b1)", R"(\$4 = 0x410fc241)",
                R"(Inferior 1 \(Remote target\) detached)"},
               {R"(time\s+simulated time)", R"(lcd\s+what the display shows)", R"(ref \[hz F)", R"(reset\s+reset the core)",
                R"(PE15: square wave 1000 Hz, duty 0\.5)", R"(PE15: square wave 2500 Hz, duty 0\.5 from 0\.000000 s)",
                R"(PE15: square wave 2500 Hz, duty 0\.5)"},
               0,
               // The change is judged as the command line's is (the command line's 1000 Hz had no tick).
               {R"(display shows:\s+25\d\d Hz)", R"(lock after each change of the reference)",
                R"(\n\s+0\.000000 s, at 2500\.0 Hz \(gdb\): locked after )"}},
        // Changes from gdb while the firmware runs: each point of a change is
        // judged on its own, a change's steps timed from the change.
        Script{"monitor_ref_changes_are_judged",
               nullptr,
               {"--ref-hz", "1000", "--seconds", "1.6"},
               {"tbreak main.cpp:79", "continue", "monitor ref steps 0:2000,0.4:3000", "monitor ref", "detach"},
               {R"(Temporary breakpoint 1, main \(\))", R"(Inferior 1 \(Remote target\) detached)"},
               {R"(PE15: square wave stepping "0:2000,0\.4:3000" from (0\.6\d+) s)",
                R"(PE15: square wave stepping "0:2000,0\.4:3000"\n)"},
               0,
               {R"(display shows:\s+300\d Hz)", R"(\n\s+0\.000000 s, at 1000\.0 Hz: )",
                R"(\n\s+0\.6\d+ s, to 2000\.0 Hz \(gdb\): locked after )",
                R"(\n\s+1\.0\d+ s, to 3000\.0 Hz: locked after )"},
               [](const Session& run) {
                 // The second point lies 0.4 s after the change, wherever the change came.
                 std::smatch change, step;
                 ASSERT_TRUE(std::regex_search(run.board_out, change, std::regex(R"(\s(\d\.\d+) s, to 2000\.0 Hz)")));
                 ASSERT_TRUE(std::regex_search(run.board_out, step, std::regex(R"(\s(\d\.\d+) s, to 3000\.0 Hz)")));
                 EXPECT_NEAR(std::stod(step[1]) - std::stod(change[1]), 0.4, 1e-6);
               }},
        // gdb's load rewrites flash; compare-sections reads it back; reset starts the image again.
        Script{"load_compare_reset",
               nullptr,
               {"--ref-hz", "1000", "--seconds", "1.5"},
               {"break TIM5_IRQHandler", "continue", "delete", "load", "compare-sections", "monitor reset",
                "maintenance flush register-cache", "print $pc", "break TIM5_IRQHandler", "continue", "delete",
                "monitor time", "detach"},
               {R"(Breakpoint 1, TIM5_IRQHandler)", R"(Loading section \.isr_vector)", R"(Start address 0x0*80024b0)",
                R"(Section \.text, range 0x[0-9a-f]+ -- 0x[0-9a-f]+: matched)",
                R"(\$1 = \(void \(\*\)\(void\)\) 0x80024b0 <Reset_Handler\(\)>)", R"(Breakpoint 2, TIM5_IRQHandler)",
                R"(Inferior 1 \(Remote target\) detached)"},
               {R"(reset: core halted at the reset vector, pc 0x080024b0)",
                // The first tick again, a start-up after the reset (the first never returned).
                R"(simulated time: 1\.2\d+ s)", R"(sample ticks:\s+0 )"},
               0,
               {R"(simulated time:\s+1\.500000 s)"}},
        // A block's registers by name, as the firmware set them up.
        Script{"monitor_regs",
               nullptr,
               {"--ref-hz", "1000", "--seconds", "1"},
               {"break TIM5_IRQHandler", "continue", "monitor regs TIM5", "detach"},
               {R"(Breakpoint 1, TIM5_IRQHandler)", R"(Inferior 1 \(Remote target\) detached)"},
               {R"(TIM5 at 0x40000C00)", R"(\n  CR1 +0x40000C00  0x[0-9A-F]{8}  CEN=1 )", R"(\n  DIER +0x40000C0C  0x[0-9A-F]{8}  UIE=1 )",
                R"(\n  EGR +0x40000C14  write-only  UG)", R"(\n  PSC +0x40000C28  0x00000000  PSC=0)",
                R"(\n  ARR +0x40000C2C  0x00000348  ARR=840\n)"},
               0,
               {R"(simulated time:\s+1\.000000 s)"}},
        // gdb's reads are not the firmware's: TIM5 read before its clock is on
        // warns of nothing; DHCSR says a debugger is attached.
        Script{"reads_are_not_the_firmwares",
               nullptr,
               {"--ref-hz", "1000", "--seconds", "0.3"},
               {"x/1wx 0x40000C10", "print/x *(unsigned *)0xE000EDF0 & 1", "continue"},
               {R"(0x40000c10:\s+0x00000000)", R"(\$1 = 0x1)", R"(exited normally)"},
               {},
               0,
               {R"(simulated time:\s+0\.30000\d s)"},  // (the run ends at the end of a block of the table fill)
               [](const Session& run) {
                 EXPECT_THAT(run.board_out, ::testing::Not(::testing::HasSubstr("clock is off")));
               }},
        // gdb's restart (extended-remote): starti runs the firmware again from
        // the reset vector, and gdb has the registers of the reset; a kill
        // that no run follows ends the run once gdb goes.
        Script{"extended_remote_restarts",
               nullptr,
               {"--ref-hz", "1000", "--seconds", "1.5"},
               {"break TIM5_IRQHandler", "continue", "starti", "print $pc", "print/x $xpsr", "continue", "monitor time",
                "kill"},
               {R"(Breakpoint 1, TIM5_IRQHandler)", R"(Program stopped\.)",
                R"(\$1 = \(void \(\*\)\(void\)\) 0x80024b0 <Reset_Handler\(\)>)", R"(\$2 = 0x1000000)",
                R"(Breakpoint 1, TIM5_IRQHandler)", R"(\[Inferior 1 \(Remote target\) killed\])"},
               {R"(simulated time: 1\.2\d+ s)", R"(sample ticks:\s+0 )"},
               130,
               {R"(the run was ended from gdb \(kill\))"},
               {},
               true,
               "extended-remote"},
        // kill ends the run there, with the summary of what ran.
        Script{"kill_ends_the_run",
               nullptr,
               {"--ref-hz", "1000", "--seconds", "1.5"},
               {"break TIM5_IRQHandler", "continue", "kill"},
               {R"(Breakpoint 1, TIM5_IRQHandler)", R"(\[Inferior 1 \(Remote target\) killed\])"},
               {},
               130,
               {R"(run:\s+cut short, ended from gdb \(kill\), at 0\.6\d+ s)", R"(simulated time:\s+0\.6\d+ s)",
                R"(sample ticks:\s+0\b)", R"(the run was ended from gdb \(kill\))"}},
        // A gdb that connects to a running board finds the core halted, as a probe leaves it.
        Script{"attach_to_a_running_board",
               nullptr,
               {"--ref-hz", "1000", "--seconds", "30"},
               {"monitor time", "kill"},
               // gdb names the address only when the core stopped inside a line.
               {R"((0x[0-9a-f]+ in )?\w+ \()", R"(\[Inferior 1 \(Remote target\) killed\])"},
               {R"(simulated time: \d+\.\d+ s)"},
               130,
               {R"(the run was ended from gdb \(kill\))"},
               {},
               false},
        // The run's limit while gdb waits: gdb hears that the program exited.
        Script{"the_end_of_the_run_is_an_exit",
               nullptr,
               {"--ref-hz", "1000", "--seconds", "0.5"},
               {"continue"},
               {R"(\[Inferior 1 \(Remote target\) exited normally\])"},
               {},
               0,
               {R"(simulated time:\s+0\.500000 s)"}},
        // Firmwares that crash: the core halts with the fault for gdb to look at.
        Script{"hard_fault",
               "undefined",
               {"--seconds", "1"},
               {"continue", "print/x *(unsigned *)0xE000ED28", "print/x *(unsigned *)0xE000ED2C", "print/x $xpsr & 0x1ff",
                "monitor reason", "kill"},
               {R"(Program received signal SIGSEGV)", R"(HardFault_Handler \(\))", R"(\$1 = 0x10000)",
                R"(\$2 = 0x40000000)", R"(\$3 = 0x3)", R"(\[Inferior 1 \(Remote target\) killed\])"},
               {R"(HardFault: the firmware is stuck in an endless loop at 0x[0-9A-F]+ \(HardFault_Handler\))",
                R"(HardFault: the firmware is stuck)"},
               3,
               {R"(simulated time:)", R"(the run was ended from gdb \(kill\))"}},
        Script{"bus_fault_then_detach",
               "unmapped",
               {"--seconds", "1"},
               {"continue", "print/x $r0", "detach"},
               {R"(Program received signal SIGSEGV)", R"(\$1 = 0x30000000)", R"(Inferior 1 \(Remote target\) detached)"},
               {R"(bus fault: memory fault: .* at address 0x30000000)"},
               4,
               {R"(simulated time:)"}},
        Script{"lockup",
               "lockup",
               {"--seconds", "1"},
               {"continue", "monitor reason", "detach"},
               {R"(Program received signal SIGSEGV)", R"(Inferior 1 \(Remote target\) detached)"},
               {R"(lockup: (?!lockup))", R"(lockup: (?!lockup))"},
               3,
               {R"(simulated time:)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// gdb's next over the table fill (a loop of 4096 passes, six calls each, on
// one source line) in the image built for the debugger: the core runs the
// line's range, and the calls gdb steps over, without stopping for each, so
// gdb resumes it a handful of times rather than once a call (about 49,000)
// or once an instruction.
TEST(GdbOnTheBoard, NextOverALoopResumesTheCoreAFewTimes) {
  if (!have_gdb()) GTEST_SKIP() << "gdb-multiarch is not installed (scripts/deps installs it)";
  if (!fs::exists(TONELOCK_FIRMWARE_DEBUG_ELF)) GTEST_SKIP() << "build the firmware-debug preset first";
  tonelock_test::ScratchDir dir("gdb-next-over-a-loop");
  const Session run = run_with_gdb(dir, TONELOCK_FIRMWARE_DEBUG_ELF, {"--seconds", "3"},
                                   {"break main.cpp:47", "continue", "set debug remote 1", "next", "set debug remote 0",
                                    "print ptrTable", "step", "detach"});
  EXPECT_EQ(run.gdb.status, 0) << run.gdb.out << run.gdb.err;
  expect_in_order(run.gdb.out, {R"(Breakpoint 1, main \(\) at .*main\.cpp:47)", R"(\n49\s+LL_APB2_GRP1_EnableClock)",
                                R"(\$1 = 4096)", R"(LL_APB2_GRP1_EnableClock \(.*\) at .*stm32f4xx_ll_bus\.h)",
                                R"(Inferior 1 \(Remote target\) detached)"},
                  "gdb's output");
  const std::string log = run.gdb.out + run.gdb.err;
  std::size_t resumes = 0;
  for (std::size_t at = log.find("Sending packet: $vCont;"); at != std::string::npos;
       at = log.find("Sending packet: $vCont;", at + 1))
    ++resumes;
  EXPECT_GT(resumes, 0u) << "gdb logged no packets";
  EXPECT_LT(resumes, 100u) << "gdb resumed the core once a call or an instruction";
  EXPECT_EQ(run.board_status, 0) << run.board_err;
}

// A connection that speaks the remote protocol by hand, for what gdb's batch
// mode cannot do (Ctrl-C) or never does (drop the connection while the core runs).
class RawClient {
 public:
  explicit RawClient(unsigned port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) close();
  }
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // A packet, acknowledging the reply before it.
  void send(const std::string& payload) { raw("+" + gdbstub::frame(payload)); }
  void raw(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Everything the board sends until a packet that starts with `prefix` is complete (or 10 s have passed).
  std::string read_until(const std::string& prefix) {
    std::string got;
    for (int polls = 0; polls < 200; ++polls) {
      const auto at = got.find("$" + prefix);
      if (at != std::string::npos && got.find('#', at) != std::string::npos && got.size() >= got.find('#', at) + 3)
        return got;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// gdbs that attach to the running board, set a breakpoint or a watchpoint
// where the firmware never goes, let the core run and drop the connection:
// the run goes on as if each had removed them, and its outputs are those of
// a run without gdb.
TEST(GdbOnTheBoard, DroppedClientsLeaveTheRunAsWithoutThem) {
  if (!fs::exists(TONELOCK_FIRMWARE_ELF)) GTEST_SKIP() << "build the firmware preset first";
  const auto image = vboard::ElfImage::load(TONELOCK_FIRMWARE_ELF);
  const std::string never = fmt::format("{:x}", image.symbol("HardFault_Handler").address);
  tonelock_test::ScratchDir plain_dir("gdb-dropped-plain"), gdb_dir("gdb-dropped");
  const auto args = [&](const tonelock_test::ScratchDir& d) {
    return fmt::format("--no-progress --ref-hz 1000 --seconds 3 --csv {}", (d / "ticks.csv").string());
  };
  const auto plain = tonelock_test::run(plain_dir, fmt::format("{} {} {}", TONELOCK_VBOARD, TONELOCK_FIRMWARE_ELF, args(plain_dir)));
  ASSERT_EQ(plain.status, 0) << plain.err;

  std::vector<std::string> board_args{TONELOCK_FIRMWARE_ELF, "--gdb", "0"};
  for (std::istringstream words(args(gdb_dir)); !words.eof();) board_args.emplace_back(), words >> board_args.back();
  // Paced, so that the run lasts the twenty sessions however fast the board goes.
  board_args.insert(board_args.end(), {"--speed", "2"});
  BoardProcess board(gdb_dir, board_args);
  const auto port = board.port();
  ASSERT_TRUE(port) << board.err();
  for (int cycle = 0; cycle < 20; ++cycle) {
    SCOPED_TRACE(cycle);
    RawClient gdb(*port);
    ASSERT_TRUE(gdb.connected());
    gdb.raw(gdbstub::frame("?"));
    ASSERT_NE(gdb.read_until("T").find("$T"), std::string::npos) << board.err();
    // A breakpoint, a write watchpoint on a RAM word nothing uses, or both.
    if (cycle % 3 != 1) {
      gdb.send("Z0," + never + ",2");
      ASSERT_NE(gdb.read_until("OK").find("$OK"), std::string::npos);
    }
    if (cycle % 3 != 0) {
      gdb.send("Z2,20010000,4");
      ASSERT_NE(gdb.read_until("OK").find("$OK"), std::string::npos);
    }
    gdb.send("c");
    std::this_thread::sleep_for(std::chrono::milliseconds(10 + 7 * cycle % 40));
  }
  ASSERT_EQ(board.wait(60s), 0) << board.err();
  const auto without_speed = [](const std::string& summary) {
    return std::regex_replace(summary, std::regex("speed: .*\n"), "");
  };
  EXPECT_EQ(without_speed(board.out()), without_speed(plain.out));
  EXPECT_EQ(tonelock_test::slurp(gdb_dir / "ticks.csv"), tonelock_test::slurp(plain_dir / "ticks.csv"));
}

// Sessions that attach, set and clear a breakpoint and detach, one after
// another, leave the board's memory as it was: before, each kept about 16 KB
// (the engine's translations of everything that ran, made afresh).
TEST(GdbOnTheBoard, SessionsLeaveNoMemoryBehind) {
  if (!fs::exists(TONELOCK_FIRMWARE_ELF)) GTEST_SKIP() << "build the firmware preset first";
  const auto image = vboard::ElfImage::load(TONELOCK_FIRMWARE_ELF);
  const std::string tick = fmt::format("{:x}", image.symbol("TIM5_IRQHandler").address);
  tonelock_test::ScratchDir dir("gdb-sessions-memory");
  BoardProcess board(dir, {TONELOCK_FIRMWARE_ELF, "--no-progress", "--seconds", "100000", "--gdb", "0"});
  const auto port = board.port();
  ASSERT_TRUE(port) << board.err();
  const auto sessions = [&](int count) {
    for (int i = 0; i < count; ++i) {
      RawClient gdb(*port);
      ASSERT_TRUE(gdb.connected());
      gdb.raw(gdbstub::frame("?"));
      ASSERT_NE(gdb.read_until("T").find("$T"), std::string::npos) << board.err();
      for (const char* packet : {"Z0,", "z0,"}) {
        gdb.send(packet + tick + ",2");
        ASSERT_NE(gdb.read_until("OK").find("$OK"), std::string::npos);
      }
      gdb.send("D");
      ASSERT_NE(gdb.read_until("OK").find("$OK"), std::string::npos);
    }
  };
  sessions(50);
  const long before = board.resident_kib();
  sessions(500);
  const long after = board.resident_kib();
  ASSERT_GT(before, 0);
  EXPECT_LT(after - before, 1024) << "resident " << before << " KiB, then " << after << " KiB";
}

// Every way a run under gdb can end reports what ended it with its status,
// and the outputs say the run was cut short: a step into a core that locks
// up (its registers written to nonsense), a continue from a bus fault
// (fetching from CCM), gdb's kill after Ctrl-C (as gdb sends it, which its
// batch mode cannot) has halted the running core.
TEST(GdbOnTheBoard, EveryEndOfARunUnderGdbIsReportedAndMarked) {
  if (!fs::exists(TONELOCK_FIRMWARE_ELF)) GTEST_SKIP() << "build the firmware preset first";
  const auto set_registers = [](RawClient& gdb, const std::vector<std::string>& registers, const std::string& value) {
    for (const std::string& r : registers) {
      gdb.send(fmt::format("P{}={}", r, value));
      ASSERT_NE(gdb.read_until("OK").find("$OK"), std::string::npos);
    }
  };
  const auto all_registers = [](RawClient& gdb, char digit) {
    gdb.send("g");
    const std::string g = gdb.read_until("");
    const auto from = g.find('$'), to = g.find('#', from);
    ASSERT_NE(to, std::string::npos) << g;
    gdb.send("G" + std::string(to - from - 1, digit));
    ASSERT_NE(gdb.read_until("OK").find("$OK"), std::string::npos);
  };
  const auto expect_stop = [](RawClient& gdb, const char* reply) {
    const std::string stop = gdb.read_until(reply);
    EXPECT_NE(stop.find(std::string("$") + reply), std::string::npos) << stop;
  };
  struct Case {
    const char* name;
    std::function<void(RawClient&)> drive;  // from the halt at the reset vector to the kill
    int status;
    std::string why;  // what the summary, the CSV and the VCD say cut the run short
  } cases[] = {
      {"step_into_a_lockup",
       [&](RawClient& gdb) {
         set_registers(gdb, {"f", "d", "11", "12"}, "00000000");  // PC, SP, MSP, PSP
         gdb.send("s");
         expect_stop(gdb, "T0b");
       },
       3, "firmware fault: lockup: stacking for HardFault failed"},
      {"step_with_every_register_0",
       [&](RawClient& gdb) {
         all_registers(gdb, '0');
         gdb.send("s");
         expect_stop(gdb, "T0b");
       },
       3, "firmware fault: lockup: stacking for HardFault failed"},
      {"step_with_every_register_ff",
       [&](RawClient& gdb) {
         all_registers(gdb, 'f');
         gdb.send("s");
         expect_stop(gdb, "T0b");
       },
       3, "firmware fault: lockup: stacking for HardFault failed"},
      {"continue_after_a_fetch_from_ccm",
       [&](RawClient& gdb) {
         set_registers(gdb, {"f"}, "00000010");  // 0x10000000
         gdb.send("s");
         expect_stop(gdb, "T0b");
         gdb.send("c");
         expect_stop(gdb, "T0b");
       },
       4, "bus fault: memory fault: "},
      {"ctrl_c_then_kill",
       [&](RawClient& gdb) {
         gdb.send("c");
         std::this_thread::sleep_for(300ms);
         gdb.raw("\x03");
         expect_stop(gdb, "T02");
       },
       130, "ended from gdb (kill)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tonelock_test::ScratchDir dir(std::string("gdb-end-") + c.name);
    BoardProcess board(dir, {TONELOCK_FIRMWARE_ELF, "--no-progress", "--ref-hz", "1000", "--seconds", "5", "--gdb", "0",
                             "--gdb-wait", "--csv", (dir / "ticks.csv").string(), "--vcd", (dir / "waves.vcd").string()});
    const auto port = board.port();
    ASSERT_TRUE(port) << board.err();
    {
      RawClient gdb(*port);
      ASSERT_TRUE(gdb.connected());
      gdb.raw(gdbstub::frame("?"));
      ASSERT_NE(gdb.read_until("T05").find("$T05"), std::string::npos);
      c.drive(gdb);
      gdb.send("k");
    }
    EXPECT_EQ(board.wait(30s), c.status) << board.err();
    EXPECT_THAT(board.out(), ::testing::HasSubstr("run:               cut short, " + c.why));
    EXPECT_THAT(board.out(), ::testing::HasSubstr("the run was ended from gdb (kill)"));
    const std::string csv = tonelock_test::slurp(dir / "ticks.csv");
    EXPECT_THAT(csv, ::testing::StartsWith("tick,ref,"));
    EXPECT_THAT(csv, ::testing::HasSubstr("\n# incomplete: " + c.why));
    EXPECT_THAT(tonelock_test::slurp(dir / "waves.vcd"), ::testing::HasSubstr("$comment incomplete: " + c.why));
  }
}

// A signal ends every wait for gdb: for one to attach (--gdb-wait), for the
// packets of one attached to a halted core, and for one to come and look at
// a core that faulted: status 130, the outputs marked.
TEST(GdbOnTheBoard, ASignalEndsEveryWaitForGdb) {
  if (!fs::exists(TONELOCK_FIRMWARE_ELF)) GTEST_SKIP() << "build the firmware preset first";
  struct Case {
    const char* name;
    std::string image;
    std::vector<std::string> args;
    bool attach;              // a gdb attaches and leaves the core halted
    const char* waits;        // what the board prints on standard error once it waits
    std::vector<std::string> err;
  } cases[] = {
      {"waiting_for_gdb_to_attach", TONELOCK_FIRMWARE_ELF, {"--gdb-wait"}, false, "the core waits at the reset vector",
       {"interrupted by SIGTERM at 0.000000 s simulated"}},
      {"halted_with_gdb_attached", TONELOCK_FIRMWARE_ELF, {"--gdb-wait"}, true, "listening",
       {"interrupted by SIGTERM at 0.000000 s simulated"}},
      {"faulted_with_nobody_attached", image_path("undefined"), {}, false, "gdb can attach on 127.0.0.1:",
       {"firmware fault: ", "interrupted by SIGTERM at "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!fs::exists(c.image)) GTEST_SKIP() << "no image at " << c.image;
    tonelock_test::ScratchDir dir(std::string("gdb-signal-") + c.name);
    std::vector<std::string> args{c.image, "--no-progress", "--seconds", "5", "--gdb", "0",
                                  "--vcd", (dir / "waves.vcd").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    BoardProcess board(dir, args);
    const auto port = board.port();
    ASSERT_TRUE(port) << board.err();
    std::optional<RawClient> gdb;
    if (c.attach) {
      gdb.emplace(*port);
      gdb->raw(gdbstub::frame("?"));
      ASSERT_NE(gdb->read_until("T05").find("$T05"), std::string::npos);
    }
    for (int i = 0; i < 500 && board.err().find(c.waits) == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_THAT(board.err(), ::testing::HasSubstr(c.waits));
    board.signal(SIGTERM);
    EXPECT_EQ(board.wait(30s), 130) << board.err();
    expect_in_order(board.err(), c.err, "the board's standard error");
    EXPECT_THAT(board.out(), ::testing::HasSubstr("run:               cut short, interrupted by SIGTERM"));
    EXPECT_THAT(board.out(), ::testing::Not(::testing::HasSubstr("ended from gdb")));
    EXPECT_THAT(tonelock_test::slurp(dir / "waves.vcd"), ::testing::HasSubstr("$comment incomplete: interrupted by SIGTERM"));
  }
}

// The same run with a few halts, steps and watchpoint stops, and without gdb:
// the tick trace, the waveforms and the summary (but the speed line) are the
// same bytes.
TEST(GdbOnTheBoard, HaltsLeaveTheOutputsAsWithoutThem) {
  if (!have_gdb()) GTEST_SKIP() << "gdb-multiarch is not installed (scripts/deps installs it)";
  if (!fs::exists(TONELOCK_FIRMWARE_ELF)) GTEST_SKIP() << "build the firmware preset first";
  for (const char* timing : {"instruction", "cortex-m4"}) {
    SCOPED_TRACE(timing);
    tonelock_test::ScratchDir plain_dir(std::string("gdb-plain-") + timing), gdb_dir(std::string("gdb-halts-") + timing);
    const auto args = [&](const tonelock_test::ScratchDir& d) {
      return std::vector<std::string>{"--ref-hz", "1000", "--seconds", "0.7", "--timing", timing,
                                      "--csv", (d / "ticks.csv").string(), "--vcd", (d / "waves.vcd").string()};
    };
    std::string plain_command = fmt::format("{} {} --no-progress", TONELOCK_VBOARD, TONELOCK_FIRMWARE_ELF);
    for (const std::string& a : args(plain_dir)) plain_command += " " + a;
    const auto plain = tonelock_test::run(plain_dir, plain_command);
    ASSERT_EQ(plain.status, 0) << plain.err;

    const Session run = run_with_gdb(gdb_dir, TONELOCK_FIRMWARE_ELF, args(gdb_dir),
                                 {"break TIM5_IRQHandler", "continue", "continue", "continue", "stepi", "stepi",
                                  "next", "delete", "watch K", "continue", "continue", "delete", "stepi",
                                  "break delay", "continue", "continue", "delete", "detach"});
    ASSERT_EQ(run.gdb.status, 0) << run.gdb.out << run.gdb.err;
    ASSERT_EQ(run.board_status, 0) << run.board_err;
    expect_in_order(run.gdb.out, {R"(Breakpoint 1, TIM5_IRQHandler)", R"(Hardware watchpoint 2: K)",
                                  R"(New value =)", R"(Breakpoint 3, .*delay)", R"(detached)"},
                    "gdb's output");
    const auto without_speed = [](const std::string& summary) {
      return std::regex_replace(summary, std::regex("speed: .*\n"), "");
    };
    EXPECT_EQ(without_speed(run.board_out), without_speed(plain.out));
    EXPECT_EQ(tonelock_test::slurp(gdb_dir / "ticks.csv"), tonelock_test::slurp(plain_dir / "ticks.csv"));
    EXPECT_EQ(tonelock_test::slurp(gdb_dir / "waves.vcd"), tonelock_test::slurp(plain_dir / "waves.vcd"));
  }
}

}  // namespace
