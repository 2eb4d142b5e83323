// The packet layer and the command parser, fed bytes as gdb would send them.
#include <fmt/format.h>
#include <gdbstub/description.h>
#include <gdbstub/packet.h>
#include <gdbstub/protocol.h>
#include <gdbstub/stepped_over_calls.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "fake_target.h"

namespace {

using gdbstub::frame;
using gdbstub::Protocol;
using gdbstub::ResumeAction;
using gdbstub::StopEvent;
using gdbstub::StopReason;
using gdbstub::WatchKind;
using gdbstub_test::FakeTarget;
using Kind = gdbstub::PacketReader::Event::Kind;

std::string packet(std::string_view payload) { return frame(payload); }
// What the stub answers a good packet with while acks are on.
std::string acked(std::string_view reply) { return "+" + frame(reply); }

// ---- framing ---------------------------------------------------------------

struct FramingCase {
  const char* name;
  std::string input;
  std::vector<std::pair<Kind, std::string>> events;
};

void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

class Framing : public testing::TestWithParam<FramingCase> {};

TEST_P(Framing, SplitsTheStreamIntoEvents) {
  const FramingCase& c = GetParam();
  for (const bool bytewise : {false, true}) {
    gdbstub::PacketReader reader;
    std::vector<gdbstub::PacketReader::Event> events;
    if (bytewise) {
      for (const char ch : c.input) reader.feed(std::string_view(&ch, 1), events);
    } else {
      reader.feed(c.input, events);
    }
    std::vector<std::pair<Kind, std::string>> got;
    for (auto& e : events) got.emplace_back(e.kind, e.payload);
    EXPECT_EQ(got, c.events) << (bytewise ? "fed byte by byte" : "fed at once");
  }
}

const std::string kLong(gdbstub::kMaxPayload + 7, 'a');

INSTANTIATE_TEST_SUITE_P(
    Packets, Framing,
    testing::Values(
        FramingCase{"good", "$g#67", {{Kind::packet, "g"}}},
        FramingCase{"upper_case_checksum", "$qC#B4", {{Kind::packet, "qC"}}},
        FramingCase{"wrong_checksum", "$g#68", {{Kind::bad_checksum, ""}}},
        FramingCase{"checksum_not_hex", "$g#6z$g#67", {{Kind::bad_checksum, ""}, {Kind::packet, "g"}}},
        FramingCase{"acks_and_interrupt_between", "+-\x03", {{Kind::ack, ""}, {Kind::nak, ""}, {Kind::interrupt, ""}}},
        FramingCase{"interrupt_byte_inside_is_data", "$X0,1:\x03#" + fmt::format("{:02x}", gdbstub::checksum("X0,1:\x03")),
                    {{Kind::packet, "X0,1:\x03"}}},
        FramingCase{"truncated_then_restarted", "$m8000$g#67", {{Kind::packet, "g"}}},
        FramingCase{"truncated_at_end_waits", "$m08000000,4", {}},
        FramingCase{"stray_bytes_ignored", "xyz\r\n$g#67", {{Kind::packet, "g"}}},
        FramingCase{"empty_packet", "$#00", {{Kind::packet, ""}}},
        FramingCase{"oversized_cut", packet(kLong), {{Kind::oversized, kLong.substr(0, gdbstub::kMaxPayload)}}},
        FramingCase{"two_in_a_row", "$g#67$?#3f", {{Kind::packet, "g"}, {Kind::packet, "?"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- hex, numbers and escapes ------------------------------------------------

TEST(Encoding, NumbersFitIn32BitsOrAreRefused) {
  EXPECT_EQ(gdbstub::parse_hex_u32("ffffffff"), 0xFFFFFFFFu);
  EXPECT_EQ(gdbstub::parse_hex_u32("00000000ffffffff"), 0xFFFFFFFFu);
  EXPECT_FALSE(gdbstub::parse_hex_u32("100000000"));
  EXPECT_FALSE(gdbstub::parse_hex_u32(""));
  EXPECT_FALSE(gdbstub::parse_hex_u32("12g"));
  EXPECT_EQ(gdbstub::le_hex(0x12345678, 4), "78563412");
  EXPECT_EQ(gdbstub::parse_le_hex("78563412", 4), 0x12345678u);
  EXPECT_FALSE(gdbstub::parse_le_hex("785634", 4));
}

TEST(Encoding, EscapedBinaryRoundTripsEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string escaped = gdbstub::escape_binary(all);
  for (const char c : {'#', '$', '*'}) EXPECT_EQ(escaped.find(c), std::string::npos) << c;
  EXPECT_EQ(gdbstub::unescape_binary(escaped), all);
  EXPECT_FALSE(gdbstub::unescape_binary("ab}"));
}

// ---- replies -------------------------------------------------------------------

// A halted stub over the fake target, its greeting taken.
struct Stub {
  FakeTarget target;
  Protocol protocol{target, {{gdbstub::MemoryRegion::Kind::flash, 0x08000000, 0x10000, 0x4000}}, commands()};

  Stub() {
    protocol.stopped(StopEvent::of(StopReason::halted));
    protocol.take_output();
  }
  std::string send(std::string_view bytes) {
    protocol.receive(bytes);
    return protocol.take_output();
  }
  static gdbstub::Monitor commands() {
    gdbstub::Monitor m;
    m.add("time", "time", "simulated time", [](std::string_view) { return gdbstub::MonitorReply{true, "1.5 s\n"}; });
    m.add("echo", "echo WORDS", "print the words", [](std::string_view words) {
      return words.empty() ? gdbstub::MonitorReply::error("echo: nothing to say\n")
                           : gdbstub::MonitorReply{true, std::string(words) + "\n"};
    });
    return m;
  }
};

// The registers every stop reply carries: r7, sp, lr, pc of the fake target.
std::string expedited(std::uint32_t pc = 0x08000188) {
  return fmt::format("07:07100000;0d:00000120;0e:f9ffffff;0f:{};", gdbstub::le_hex(pc, 4));
}

std::string console(std::string_view text) { return frame("O" + gdbstub::to_hex(text)); }

struct ReplyCase {
  const char* name;
  std::string input;
  std::string output;
  std::function<void(FakeTarget&)> check = nullptr;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class Replies : public testing::TestWithParam<ReplyCase> {};

TEST_P(Replies, AnswerAsTheProtocolSays) {
  const ReplyCase& c = GetParam();
  Stub whole;
  EXPECT_EQ(whole.send(c.input), c.output);
  if (c.check) c.check(whole.target);

  Stub bytewise;  // the same bytes one at a time give the same answer
  std::string out;
  for (const char ch : c.input) out += bytewise.send(std::string_view(&ch, 1));
  EXPECT_EQ(out, c.output) << "fed byte by byte";
}

std::string all_registers_hex() {
  std::string hex;
  for (unsigned n = 0; n < 13; ++n) hex += gdbstub::le_hex(0x1000 + n, 4);
  hex += gdbstub::le_hex(0x20010000, 4) + gdbstub::le_hex(0xFFFFFFF9, 4) + gdbstub::le_hex(0x08000188, 4);
  hex += gdbstub::le_hex(0x01000000, 4);                                   // xpsr
  hex += gdbstub::le_hex(0x20010000, 4) + std::string(5 * 8, '0');          // msp, then psp to control
  hex += "0000c03f00000040" + std::string(15 * 16, '0');                    // d0 = s0:s1, d1 to d15
  hex += gdbstub::le_hex(0x03000000, 4);                                   // fpscr
  return hex;
}

const std::string kFlashWord = "00010203";  // the fake flash counts up from 0x08000000

INSTANTIATE_TEST_SUITE_P(
    Packets, Replies,
    testing::Values(
        // Framing errors and unknown packets.
        ReplyCase{"bad_checksum_is_nak", "$g#00", "-"},
        ReplyCase{"unknown_packet_empty_reply", packet("vMustReplyEmpty"), acked("")},
        ReplyCase{"unknown_letter_empty_reply", packet("j"), acked("")},
        ReplyCase{"oversized_is_error", packet("M20000000,1:" + std::string(gdbstub::kMaxPayload, '0')), acked("E05")},
        ReplyCase{"truncated_is_dropped", "$m08000000,4" + packet("?"), acked("T05" + expedited())},
        ReplyCase{"nak_resends_last_reply", packet("m08000000,4") + "-", acked(kFlashWord) + frame(kFlashWord)},
        ReplyCase{"interrupt_while_halted_ignored", "\x03", ""},
        // Status and registers.
        ReplyCase{"stop_reason", packet("?"), acked("T05" + expedited())},
        ReplyCase{"all_registers", packet("g"), acked(all_registers_hex())},
        ReplyCase{"register_pc", packet("pf"), acked("88010008")},
        ReplyCase{"register_d0_from_s0_s1", packet("p17"), acked("0000c03f00000040")},
        ReplyCase{"register_fpscr", packet("p27"), acked("00000003")},
        ReplyCase{"register_past_the_end", packet("p28"), acked("E02")},
        ReplyCase{"register_number_malformed", packet("pzz"), acked("E01")},
        ReplyCase{"write_register_pc", packet("Pf=00020008"), acked("OK"),
                  [](FakeTarget& t) { EXPECT_EQ(t.reg(gdbstub::Register::pc), 0x08000200u); }},
        ReplyCase{"write_register_d1_splits_into_s2_s3", packet("P18=0100000002000000"), acked("OK"),
                  [](FakeTarget& t) {
                    EXPECT_EQ(t.reg(gdbstub::s_register(2)), 1u);
                    EXPECT_EQ(t.reg(gdbstub::s_register(3)), 2u);
                  }},
        ReplyCase{"write_register_wrong_width", packet("Pf=0002"), acked("E01")},
        ReplyCase{"write_all_registers", packet("G" + std::string(all_registers_hex().size(), '1')), acked("OK"),
                  [](FakeTarget& t) {
                    EXPECT_EQ(t.reg(gdbstub::Register::r0), 0x11111111u);
                    EXPECT_EQ(t.reg(gdbstub::Register::fpscr), 0x11111111u);
                  }},
        ReplyCase{"write_all_registers_short", packet("G1111"), acked("E01")},
        // Memory.
        ReplyCase{"read_memory", packet("m08000000,4"), acked(kFlashWord)},
        ReplyCase{"read_unmapped", packet("m0,4"), acked("E03")},
        ReplyCase{"read_wrapping_the_address_space", packet("mffffffff,2"), acked("E03")},
        ReplyCase{"read_address_too_large", packet("m100000000,4"), acked("E01")},
        ReplyCase{"read_zero_length", packet("m08000000,0"), acked("E01")},
        ReplyCase{"read_malformed", packet("m08000000"), acked("E01")},
        ReplyCase{"write_memory_hex", packet("M20000000,4:01020304"), acked("OK"),
                  [](FakeTarget& t) { EXPECT_EQ(t.word(0x20000000), 0x04030201u); }},
        ReplyCase{"write_memory_hex_length_mismatch", packet("M20000000,4:0102"), acked("E01")},
        ReplyCase{"write_memory_unmapped", packet("M0,1:00"), acked("E03")},
        ReplyCase{"write_binary_with_escapes", packet("X20000000,4:}\x03}\x04}]}\x0a"), acked("OK"),
                  [](FakeTarget& t) { EXPECT_EQ(t.word(0x20000000), 0x2A7D2423u); }},
        ReplyCase{"write_binary_probe", packet("X20000000,0:"), acked("OK")},
        ReplyCase{"write_binary_lone_escape", packet("X20000000,1:}"), acked("E01")},
        ReplyCase{"write_binary_length_mismatch", packet("X20000000,2:a"), acked("E01")},
        // Breakpoints and watchpoints.
        ReplyCase{"breakpoint_software", packet("Z0,8000190,2"), acked("OK"),
                  [](FakeTarget& t) { EXPECT_EQ(t.breakpoints, std::set<gdbstub::Address>{0x08000190}); }},
        ReplyCase{"breakpoint_set_and_cleared", packet("Z1,8000190,2") + packet("z1,8000190,2"), acked("OK") + acked("OK"),
                  [](FakeTarget& t) { EXPECT_TRUE(t.breakpoints.empty()); }},
        ReplyCase{"breakpoints_share_an_address",
                  packet("Z0,8000190,2") + packet("Z1,8000190,2") + packet("z0,8000190,2"),
                  acked("OK") + acked("OK") + acked("OK"),
                  [](FakeTarget& t) {
                    EXPECT_EQ(t.breakpoint_requests, 1u);
                    EXPECT_EQ(t.breakpoints.size(), 1u);
                  }},
        ReplyCase{"watchpoint_kinds", packet("Z2,20000000,4") + packet("Z3,20000000,4") + packet("Z4,20000004,2"),
                  acked("OK") + acked("OK") + acked("OK"),
                  [](FakeTarget& t) {
                    using W = gdbstub::WatchKind;
                    const std::set<std::tuple<gdbstub::Address, std::uint32_t, W>> want{
                        {0x20000000, 4, W::write}, {0x20000000, 4, W::read}, {0x20000004, 2, W::access}};
                    EXPECT_EQ(t.watchpoints, want);
                  }},
        ReplyCase{"watchpoint_zero_length", packet("Z2,20000000,0"), acked("E01")},
        ReplyCase{"point_type_unknown", packet("Z5,20000000,4"), acked("")},
        ReplyCase{"point_malformed", packet("Z0,zz,2"), acked("E01")},
        // Queries.
        ReplyCase{"supported",
                  packet("qSupported:multiprocess+;swbreak+;hwbreak+;xmlRegisters=i386"),
                  acked("PacketSize=4000;QStartNoAckMode+;qXfer:features:read+;qXfer:memory-map:read+;swbreak+;"
                        "hwbreak+;vContSupported+")},
        ReplyCase{"no_ack_mode", packet("QStartNoAckMode") + packet("pf"), acked("OK") + frame("88010008")},
        ReplyCase{"no_ack_mode_drops_bad_checksum", packet("QStartNoAckMode") + "$pf#00", acked("OK")},
        ReplyCase{"vcont_actions", packet("vCont?"), acked("vCont;c;C;s;S;r")},
        ReplyCase{"vcont_range_malformed", packet("vCont;r8000188"), acked("E01")},
        ReplyCase{"vcont_malformed", packet("vCont;x"), acked("E01")},
        ReplyCase{"attached", packet("qAttached"), acked("1")},
        ReplyCase{"one_thread", packet("qfThreadInfo") + packet("qsThreadInfo") + packet("Hg0"),
                  acked("m1") + acked("l") + acked("OK")},
        ReplyCase{"features_first_bytes", packet("qXfer:features:read:target.xml:0,15"),
                  acked("m<?xml version=\"1.0\"?>")},
        ReplyCase{"features_past_the_end", packet("qXfer:features:read:target.xml:ffff,10"), acked("l")},
        ReplyCase{"features_unknown_annex", packet("qXfer:features:read:other.xml:0,10"), acked("E00")},
        ReplyCase{"transfer_unknown_object", packet("qXfer:threads:read::0,10"), acked("")},
        ReplyCase{"memory_map_is_flash",
                  packet("qXfer:memory-map:read::0,1000"),
                  acked("l" + gdbstub::escape_binary(gdbstub::memory_map_xml(
                                  {{gdbstub::MemoryRegion::Kind::flash, 0x08000000, 0x10000, 0x4000}})))},
        // Monitor commands: output as console packets, then OK or an error.
        ReplyCase{"monitor_tool_command", packet("qRcmd," + gdbstub::to_hex("time")),
                  "+" + console("1.5 s\n") + frame("OK")},
        ReplyCase{"monitor_arguments", packet("qRcmd," + gdbstub::to_hex("echo  two words ")),
                  "+" + console("two words\n") + frame("OK")},
        ReplyCase{"monitor_command_fails", packet("qRcmd," + gdbstub::to_hex("echo")),
                  "+" + console("echo: nothing to say\n") + frame("E01")},
        ReplyCase{"monitor_unknown", packet("qRcmd," + gdbstub::to_hex("frobnicate")),
                  "+" + console("unknown monitor command \"frobnicate\"; \"monitor help\" lists them\n") +
                      frame("E01")},
        ReplyCase{"monitor_not_hex", packet("qRcmd,zz"), acked("E01")},
        ReplyCase{"monitor_reset", packet("qRcmd," + gdbstub::to_hex("reset")),
                  "+" +
                      console("reset: core halted at the reset vector, pc 0x08000188\n"
                              "reset: gdb shows its old registers until it next stops (maintenance flush "
                              "register-cache; or restart with run or starti under target extended-remote)\n") +
                      frame("OK"),
                  [](FakeTarget& t) { EXPECT_EQ(t.resets, 1u); }},
        // Flash programming (gdb's load).
        ReplyCase{"flash_erase_write_done",
                  packet("vFlashErase:08000000,8") + packet("vFlashWrite:08000000:\x11\x22") + packet("vFlashDone"),
                  acked("OK") + acked("OK") + acked("OK"),
                  [](FakeTarget& t) {
                    EXPECT_EQ(t.word(0x08000000), 0xFFFF2211u);
                    EXPECT_EQ(t.word(0x08000004), 0xFFFFFFFFu);
                  }},
        ReplyCase{"flash_erase_unmapped", packet("vFlashErase:0,8"), acked("E03")},
        // Only what the memory map calls flash is erased: not RAM, not past the end of flash.
        ReplyCase{"flash_erase_outside_flash", packet("vFlashErase:20000000,8") + packet("vFlashErase:0800fffc,8"),
                  acked("E03") + acked("E03"),
                  [](FakeTarget& t) {
                    EXPECT_EQ(t.word(0x20000000), 0u);
                    EXPECT_EQ(t.word(0x0800fffc), 0xFFFEFDFCu);
                  }},
        // ... nor written: RAM, past the end of flash, or a write that starts in flash and runs out of it.
        ReplyCase{"flash_write_outside_flash",
                  packet("vFlashWrite:20000000:\x11\x22") + packet("vFlashWrite:0800ffff:\x11\x22") +
                      packet("vFlashWrite:00000000:\x11"),
                  acked("E03") + acked("E03") + acked("E03"),
                  [](FakeTarget& t) {
                    EXPECT_EQ(t.word(0x20000000), 0u);
                    EXPECT_EQ(t.word(0x0800fffc), 0xFFFEFDFCu);
                  }},
        ReplyCase{"flash_write_nothing", packet("vFlashWrite:08000000:") + packet("vFlashErase:08000000,0"),
                  acked("OK") + acked("OK")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Help, ListsBuiltInAndToolCommands) {
  Stub stub;
  const std::string out = stub.send(packet("qRcmd," + gdbstub::to_hex("help")));
  const auto text = gdbstub::from_hex(out.substr(3, out.find('#') - 3));
  ASSERT_TRUE(text) << out;
  const std::string help(text->begin(), text->end());
  for (const char* name : {"help", "time", "echo WORDS", "reset", "reason"}) {
    EXPECT_NE(help.find(name), std::string::npos) << name << " missing from:\n" << help;
  }
}

TEST(Description, NamesEveryRegisterInGdbOrder) {
  const std::string xml = gdbstub::target_description_xml();
  std::size_t at = 0;
  const auto registers = gdbstub::gdb_registers();
  for (unsigned n = 0; n < registers.size(); ++n) {
    const std::string tag = fmt::format("<reg name=\"{}\" bitsize=\"{}\" regnum=\"{}\"", registers[n].name,
                                        registers[n].bits, n);
    const auto found = xml.find(tag, at);
    ASSERT_NE(found, std::string::npos) << tag;
    at = found;
  }
  for (const char* feature : {"org.gnu.gdb.arm.m-profile", "org.gnu.gdb.arm.m-system", "org.gnu.gdb.arm.vfp"}) {
    EXPECT_NE(xml.find(feature), std::string::npos) << feature;
  }
}

// ---- run control and stop replies ---------------------------------------------

TEST(RunControl, PacketsWaitWhileTheCoreRunsAndCtrlCCountsOnlyThen) {
  Stub stub;
  EXPECT_EQ(stub.send(packet("c")), "+");  // no reply until the core stops
  EXPECT_EQ(stub.protocol.take_resume(), ResumeAction::run);
  EXPECT_EQ(stub.send(packet("pf")), "");  // waits
  EXPECT_EQ(stub.send("\x03"), "");
  EXPECT_TRUE(stub.protocol.take_interrupt());
  stub.protocol.stopped(StopEvent::of(StopReason::interrupted));
  EXPECT_EQ(stub.protocol.take_output(), frame("T02" + expedited()) + acked("88010008"));
  EXPECT_FALSE(stub.protocol.take_interrupt());
}

TEST(RunControl, ResumeForms) {
  struct Case {
    std::string packet;
    ResumeAction action;
    std::uint32_t pc;
  };
  for (const Case& c : std::vector<Case>{{"c", ResumeAction::run, 0x08000188},
                                         {"c8000200", ResumeAction::run, 0x08000200},
                                         {"C05;8000202", ResumeAction::run, 0x08000202},
                                         {"s", ResumeAction::step, 0x08000188},
                                         {"S0b", ResumeAction::step, 0x08000188},
                                         {"vCont;s:1;c", ResumeAction::step, 0x08000188},
                                         {"vCont;c", ResumeAction::run, 0x08000188},
                                         {"vCont;C02:-1", ResumeAction::run, 0x08000188},
                                         {"vCont;r8000188,80001a0:1", ResumeAction::range, 0x08000188},
                                         {"vCont;r8000188,8000188", ResumeAction::step, 0x08000188},
                                         {"k", ResumeAction::kill, 0x08000188},
                                         {"vKill;1", ResumeAction::kill, 0x08000188},
                                         {"D", ResumeAction::detach, 0x08000188}}) {
    Stub stub;
    stub.send(packet(c.packet));
    EXPECT_EQ(stub.protocol.take_resume(), c.action) << c.packet;
    EXPECT_EQ(stub.target.reg(gdbstub::Register::pc), c.pc) << c.packet;
  }
}

// gdb's range step: the range as it sent it, and the stop reply it waits for when the pc leaves it.
TEST(RunControl, RangeStepNamesItsRangeAndEndsWithAStepStop) {
  Stub stub;
  EXPECT_EQ(stub.send(packet("vCont;r8000188,80001a0:1;c")), "+");
  EXPECT_EQ(stub.protocol.take_resume(), ResumeAction::range);
  EXPECT_EQ(stub.protocol.step_range().start, 0x08000188u);
  EXPECT_EQ(stub.protocol.step_range().end, 0x080001a0u);
  stub.protocol.stopped(StopEvent::of(StopReason::step));
  EXPECT_EQ(stub.protocol.take_output(), frame("T05" + expedited()));
}

// target extended-remote: gdb's run kills the program, then runs it again
// (vRun), and reads every register from the stop at the reset vector; a
// kill that no run follows ends the run when gdb goes.
TEST(Restart, ExtendedModeHoldsAKilledCoreForTheNextRun) {
  Stub stub;
  stub.send(packet("c8000200"));
  stub.protocol.take_resume();
  stub.protocol.stopped(StopEvent::of(StopReason::breakpoint));
  stub.protocol.take_output();
  EXPECT_EQ(stub.send(packet("!")), acked("OK"));
  stub.send(packet("Z0,8000190,2"));
  EXPECT_EQ(stub.send(packet("vKill;a410")), acked("OK"));
  EXPECT_FALSE(stub.protocol.take_resume()) << "the core is held for a run";
  EXPECT_TRUE(stub.target.breakpoints.empty());
  EXPECT_EQ(stub.send(packet("vRun;")), acked("T05" + expedited(0x08000188)));
  EXPECT_EQ(stub.target.resets, 1u);
  EXPECT_FALSE(stub.protocol.take_killed());
  EXPECT_EQ(stub.send(packet("?")), acked("T05" + expedited(0x08000188)));
  EXPECT_EQ(stub.send(packet("R00")), "+") << "R has no reply";
  EXPECT_EQ(stub.target.resets, 2u);

  EXPECT_EQ(stub.send(packet("vKill;a410")), acked("OK"));
  stub.protocol.disconnected();
  EXPECT_TRUE(stub.protocol.take_killed()) << "gdb went without running the program again";
}

TEST(Restart, WithoutExtendedModeAKillEndsTheRun) {
  Stub stub;
  EXPECT_EQ(stub.send(packet("vKill;a410")), acked("OK"));
  EXPECT_EQ(stub.protocol.take_resume(), ResumeAction::kill);
  EXPECT_FALSE(stub.protocol.take_killed());
}

// What the stub learns of the functions gdb steps over: only from the whole
// exchange of one command (the range left into a call, a continue to the
// breakpoint at its return, the same range again), forgotten at any other.
TEST(RangeStepping, FunctionsSteppedOverAreLearntFromGdbsExchange) {
  using gdbstub::StepRange;
  constexpr gdbstub::Address kFunction = 0x08001000, kReturn = 0x08000190;
  const StepRange range{0x08000180, 0x080001a0}, other{0x080001a0, 0x080001b0};
  struct Step {
    ResumeAction resume;
    StepRange range;
    StopReason stop;
    gdbstub::Address pc, lr;
    bool breakpoint;
  };
  const Step leave{ResumeAction::range, range, StopReason::step, kFunction, kReturn | 1, false};
  const Step to_return{ResumeAction::run, {}, StopReason::breakpoint, kReturn, 0, true};
  const Step again{ResumeAction::range, range, StopReason::step, 0x080001a0, 0, false};
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool learnt;  // after the last resume
  } cases[] = {
      {"next_over_a_call", {leave, to_return, again}, true},
      {"then_a_new_command_forgets", {leave, to_return, again, again}, false},
      {"another_range", {leave, to_return, {ResumeAction::range, other, StopReason::step, 0, 0, false}}, false},
      {"a_step_in_between", {leave, {ResumeAction::step, {}, StopReason::step, kReturn, 0, false}, again}, false},
      {"stopped_elsewhere", {leave, {ResumeAction::run, {}, StopReason::breakpoint, 0x08001010, 0, true}, again}, false},
      {"left_by_a_branch_not_a_call", {{ResumeAction::range, range, StopReason::step, kFunction, 0x08002001, false},
                                       to_return, again}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gdbstub::SteppedOverCalls calls;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      calls.resumed(s.resume, s.range);
      if (i + 1 < c.steps.size()) calls.stopped(s.stop, s.pc, s.lr, s.breakpoint);
    }
    EXPECT_EQ(calls.functions().count(kFunction), c.learnt ? 1u : 0u);
  }
}

TEST(RunControl, DetachAndDisconnectLeaveNoPointsBehind) {
  for (const bool by_detach : {true, false}) {
    Stub stub;
    stub.send(packet("Z1,8000190,2") + packet("Z2,20000000,4"));
    ASSERT_EQ(stub.target.breakpoints.size(), 1u);
    if (by_detach) {
      EXPECT_EQ(stub.send(packet("D")), acked("OK"));
    } else {
      stub.send(packet("QStartNoAckMode"));
      stub.protocol.disconnected();
      EXPECT_EQ(stub.send(packet("?")), acked("T05" + expedited())) << "a new gdb starts with acks on";
    }
    EXPECT_TRUE(stub.target.breakpoints.empty());
    EXPECT_TRUE(stub.target.watchpoints.empty());
  }
}

TEST(RunControl, RefusedPointsAreErrorsAndNotRemembered) {
  Stub stub;
  stub.target.refuse = true;
  EXPECT_EQ(stub.send(packet("Z0,8000190,2") + packet("Z3,20000000,4")), acked("E04") + acked("E04"));
  stub.target.refuse = false;
  EXPECT_EQ(stub.send(packet("Z0,8000190,2")), acked("OK"));
  EXPECT_EQ(stub.target.breakpoints.size(), 1u);
}

struct StopCase {
  const char* name;
  std::string points;  // packets sent before continuing
  StopEvent event;
  std::string reply;  // what gdb gets: console text and the stop reply
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopReplies : public testing::TestWithParam<StopCase> {};

TEST_P(StopReplies, NameTheSignalAndTheReason) {
  const StopCase& c = GetParam();
  Stub stub;
  stub.send(packet("qSupported:swbreak+;hwbreak+") + c.points + packet("c"));
  stub.target.reg(gdbstub::Register::pc) = 0x08000190;
  stub.protocol.stopped(c.event);
  EXPECT_EQ(stub.protocol.take_output(), c.reply);
  EXPECT_EQ(stub.send(packet("?")), acked(c.reply.substr(c.reply.rfind('$') + 1, c.reply.rfind('#') - c.reply.rfind('$') - 1)))
      << "'?' repeats the stop reply";
}

const std::string kAt = expedited(0x08000190);

INSTANTIATE_TEST_SUITE_P(
    Stops, StopReplies,
    testing::Values(
        StopCase{"software_breakpoint", packet("Z0,8000190,2"), StopEvent::of(StopReason::breakpoint),
                 frame("T05swbreak:;" + kAt)},
        StopCase{"hardware_breakpoint", packet("Z1,8000190,2"), StopEvent::of(StopReason::breakpoint),
                 frame("T05hwbreak:;" + kAt)},
        StopCase{"step", "", StopEvent::of(StopReason::step), frame("T05" + kAt)},
        StopCase{"interrupt", "", StopEvent::of(StopReason::interrupted), frame("T02" + kAt)},
        StopCase{"write_watch", packet("Z2,20000000,4"), StopEvent::watchpoint(0x20000002, WatchKind::write),
                 frame("T05watch:20000002;" + kAt)},
        StopCase{"read_watch", packet("Z3,20000000,4"), StopEvent::watchpoint(0x20000000, WatchKind::read),
                 frame("T05rwatch:20000000;" + kAt)},
        StopCase{"access_watch_on_read", packet("Z4,20000000,4"), StopEvent::watchpoint(0x20000000, WatchKind::read),
                 frame("T05awatch:20000000;" + kAt)},
        StopCase{"write_prefers_the_write_watch", packet("Z4,20000000,4") + packet("Z2,20000000,4"),
                 StopEvent::watchpoint(0x20000000, WatchKind::write), frame("T05watch:20000000;" + kAt)},
        StopCase{"bus_fault", "", StopEvent::bus_fault(0x40100000, "precise data bus error at 0x40100000"),
                 console("bus fault: precise data bus error at 0x40100000\n") + frame("T0b" + kAt)},
        StopCase{"hard_fault", "", StopEvent::of(StopReason::hard_fault, "undefined instruction"),
                 console("HardFault: undefined instruction\n") + frame("T0b" + kAt)},
        StopCase{"lockup", "", StopEvent::of(StopReason::lockup, "fault in HardFault_Handler"),
                 console("lockup: fault in HardFault_Handler\n") + frame("T0b" + kAt)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StopReplies, WithoutGdbsSupportBreakpointsStopPlainly) {
  Stub stub;
  stub.send(packet("Z0,8000190,2") + packet("c"));
  stub.target.reg(gdbstub::Register::pc) = 0x08000190;
  stub.protocol.stopped(StopEvent::of(StopReason::breakpoint));
  EXPECT_EQ(stub.protocol.take_output(), frame("T05" + kAt));
}

TEST(StopReplies, TheEndOfTheRunIsAnExitForAGdbThatWaits) {
  for (const auto& [resume, status, heard] : std::vector<std::tuple<std::string, unsigned, std::string>>{
           {"c", 0, frame("W00")}, {"s", 3, frame("W03")}, {"", 4, ""}}) {
    Stub stub;
    if (!resume.empty()) stub.send(packet(resume));
    stub.protocol.exited(status);
    EXPECT_EQ(stub.protocol.take_output(), heard) << "after \"" << resume << "\"";
  }
}

TEST(StopReplies, AHaltNobodyAwaitedIsAPlainHaltForTheNextGdb) {
  Stub stub;
  stub.send(packet("D"));
  stub.protocol.disconnected();
  stub.protocol.stopped(StopEvent::of(StopReason::interrupted));
  EXPECT_EQ(stub.protocol.take_output(), "") << "nobody waits for a stop reply";
  EXPECT_EQ(stub.send(packet("?")), acked("T05" + expedited()));
}

}  // namespace
