// The stub on its TCP socket: a raw client in the test's thread, the
// machine's run loop over the fake target in another.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gdbstub/packet.h>
#include <gdbstub/session.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "fake_target.h"

namespace {

using gdbstub::ResumeAction;
using gdbstub::Session;
using gdbstub::StopEvent;
using gdbstub::StopReason;
using namespace std::chrono_literals;

// A connection as gdb makes it; every wait is bounded so that a fault fails
// the test instead of hanging it.
class Client {
 public:
  explicit Client(std::uint16_t port, const char* host = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &address.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { close(); }
  bool connected() const { return connected_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void send(std::string_view bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
  // Everything up to and including the first complete packet (or lone ack).
  std::string read_reply() {
    std::string got;
    for (int waited = 0; waited < 100; ++waited) {
      const auto hash = got.find('#');
      if (hash != std::string::npos && got.size() >= hash + 3) return got;
      if (got == "+" && got.find('$') == std::string::npos && !readable(100)) return got;
      if (!readable(100)) continue;
      char buffer[512];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  bool readable(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0;
  }
  int fd_ = -1;
  bool connected_ = false;
};

// The machine's loop over the fake target: run until interrupted (bounded),
// step at once; returns how the session ended it.
ResumeAction machine_loop(Session& session, ResumeAction next) {
  for (;;) {
    if (next == ResumeAction::step) {
      next = session.on_halt(StopEvent::of(StopReason::step));
    } else if (next == ResumeAction::run) {
      int slices = 0;
      while (!session.interrupt_requested()) {
        if (++slices > 10000) return ResumeAction::run;  // about 10 s without a halt: give up
        std::this_thread::sleep_for(1ms);
      }
      next = session.on_halt(StopEvent::of(StopReason::interrupted));
    } else {
      return next;
    }
  }
}

struct SessionTest : testing::Test {
  gdbstub_test::FakeTarget target;
  Session session{target, {.port = 0, .memory_map = {}, .commands = {}, .attach_timeout = 10s}};
  ResumeAction ended = ResumeAction::run;
  std::thread machine;

  void start(bool halted) {
    machine = std::thread([this, halted] {
      ended = machine_loop(session, halted ? session.on_halt(StopEvent::of(StopReason::halted)) : ResumeAction::run);
    });
  }
  void TearDown() override {
    if (machine.joinable()) machine.join();
  }
};

TEST_F(SessionTest, PicksAFreePortOnLoopbackOnly) {
  ASSERT_NE(session.port(), 0);
  Client elsewhere(session.port(), "127.0.0.2");
  EXPECT_FALSE(elsewhere.connected()) << "only 127.0.0.1 may reach the stub";
  Client here(session.port());
  EXPECT_TRUE(here.connected());
}

TEST_F(SessionTest, APortInUseIsAnErrorNamingIt) {
  try {
    Session second(target, {.port = session.port(), .memory_map = {}, .commands = {}, .attach_timeout = {}});
    FAIL() << "a second listener on the same port";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(fmt::format("127.0.0.1:{}", session.port())), std::string::npos) << e.what();
  }
}

TEST_F(SessionTest, CtrlCHaltsTheRunningCore) {
  start(true);
  Client gdb(session.port());
  ASSERT_TRUE(gdb.connected());
  gdb.send(gdbstub::frame("c"));
  EXPECT_EQ(gdb.read_reply(), "+");
  gdb.send("\x03");
  const std::string stop = gdb.read_reply();
  EXPECT_EQ(stop.substr(0, 4), "$T02") << stop;
  gdb.send("+" + gdbstub::frame("D"));
  EXPECT_EQ(gdb.read_reply(), "+" + gdbstub::frame("OK"));
  gdb.close();
  machine.join();
  EXPECT_EQ(ended, ResumeAction::detach);
}

TEST_F(SessionTest, AGdbThatVanishesLeavesNoBreakpointBehind) {
  start(true);
  {
    Client gdb(session.port());
    gdb.send(gdbstub::frame("Z1,8000190,2"));
    EXPECT_EQ(gdb.read_reply(), "+" + gdbstub::frame("OK"));
    gdb.send("+" + gdbstub::frame("Z2,20000000,4"));
    EXPECT_EQ(gdb.read_reply(), "+" + gdbstub::frame("OK"));
  }  // closed without detaching
  machine.join();
  EXPECT_TRUE(target.breakpoints.empty());
  EXPECT_TRUE(target.watchpoints.empty());
}

TEST_F(SessionTest, AGdbArrivingAtARunningCoreFindsItHaltedAndMayKillIt) {
  start(false);
  Client gdb(session.port());
  gdb.send(gdbstub::frame("?"));
  const std::string stop = gdb.read_reply();
  EXPECT_EQ(stop.substr(0, 5), "+$T05") << stop;
  gdb.send("+" + gdbstub::frame("k"));
  machine.join();
  EXPECT_EQ(ended, ResumeAction::kill);
}

TEST(Session, WithoutGdbTheCoreGoesOnAfterTheAttachTimeout) {
  gdbstub_test::FakeTarget target;
  Session session(target, {.port = 0, .memory_map = {}, .commands = {}, .attach_timeout = 10ms});
  EXPECT_EQ(session.on_halt(StopEvent::of(StopReason::halted)), ResumeAction::detach);
  EXPECT_FALSE(session.connected());
}

}  // namespace
