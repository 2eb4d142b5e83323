// ARM semihosting: the calls a firmware makes of its debugger with BKPT 0xAB
// in Thumb state (r0 the operation, r1 its parameter, the answer in r0),
// answered here as a debug probe would, with board time for the clocks:
//   SYS_WRITEC, SYS_WRITE0     a character, a string, to standard output;
//   SYS_WRITE                  to handle 1 (standard output) or 2 (standard
//                              error), or to ":tt" as SYS_OPEN gave it;
//   SYS_OPEN ":tt", SYS_CLOSE, SYS_ISTTY, SYS_READ (of ":tt": end of file);
//   ":semihosting-features" opened, sought and read: SYS_EXIT_EXTENDED and
//                              standard error on ":tt" are there, so that a
//                              C library's exit() passes its code;
//   SYS_CLOCK                  centiseconds of board time;
//   SYS_TIME                   seconds of board time (the board's clock
//                              starts at the epoch, so a run repeats);
//   SYS_ELAPSED, SYS_TICKFREQ  board time in nanoseconds;
//   SYS_ERRNO, SYS_ISERROR, SYS_HEAPINFO (nothing known: zeros);
//   SYS_EXIT, SYS_EXIT_EXTENDED end the run with the reason and exit code.
// Any other operation, and a parameter outside the machine's memories, is
// answered -1 with errno ENOSYS or EFAULT, and counted with its first case.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_time.h"
#include "vboard/memory.h"

namespace vboard {

class Semihosting {
 public:
  static constexpr std::uint16_t kBkptAb = 0xBEAB;  // BKPT 0xAB, the Thumb call
  // ADP_Stopped_ApplicationExit: the application ended (with SYS_EXIT_EXTENDED, its code too).
  static constexpr std::uint32_t kApplicationExit = 0x20026;
  // errno values as newlib and picolibc number them.
  static constexpr std::uint32_t kEnosys = 88, kEfault = 14, kEbadf = 9;

  enum class Stream { out, err };
  // Where the firmware's writes go, as they come.
  using Writer = std::function<void(Stream, std::string_view)>;

  struct Exit {
    std::uint32_t reason = kApplicationExit;
    std::uint32_t code = 0;  // the application's exit code (SYS_EXIT gives none: 0)
    board::Seconds at = 0;
    bool success() const { return reason == kApplicationExit && code == 0; }
    // "exit code 3", "reason 0x20023 (ADP_Stopped_RunTimeErrorUnknown)".
    std::string describe() const;
  };

  // An operation answered as unsupported: its first call and how many came.
  struct Refused {
    std::uint32_t op = 0;
    std::string what;  // "SYS_SYSTEM (0x12)", or why its parameter failed
    board::Seconds first_at = 0;
    Address pc = 0;
    std::uint64_t count = 0;
  };

  explicit Semihosting(Memory& memory) : memory_(memory) {}
  void on_write(Writer w) { writer_ = std::move(w); }

  // One call at board time `now` (pc: the BKPT's address): the value for r0.
  std::uint32_t call(std::uint32_t op, std::uint32_t param, const board::BoardTime& now, Address pc);

  // The firmware asked to end the run.
  const std::optional<Exit>& exit() const { return exit_; }
  const std::vector<Refused>& refused() const { return refused_; }
  std::uint64_t calls() const { return calls_; }
  // "SYS_WRITE0 (0x04)"; "operation 0x99" for one the protocol does not name.
  static std::string describe_op(std::uint32_t op);

 private:
  std::optional<std::uint32_t> word(Address address) const { return memory_.peek(address, 4); }
  // count bytes from address, or the string there up to its NUL; nothing outside memory.
  std::optional<std::string> bytes(Address address, std::uint32_t count) const;
  std::optional<std::string> string(Address address) const;
  // Into RAM; false (nothing written) elsewhere.
  bool store(Address address, std::span<const std::uint8_t> data);
  bool store_words(Address address, std::span<const std::uint32_t> words);
  std::uint32_t refuse(std::uint32_t op, std::uint32_t error, std::string what, board::Seconds at, Address pc);
  std::uint32_t write(std::uint32_t param, board::Seconds at, Address pc);
  std::uint32_t open(std::uint32_t param, board::Seconds at, Address pc);

  Memory& memory_;
  Writer writer_;
  std::optional<Exit> exit_;
  std::vector<Refused> refused_;
  std::uint32_t errno_ = 0;
  std::uint32_t features_at_ = 0;  // where SYS_READ of ":semihosting-features" goes on
  std::uint64_t calls_ = 0;
};

}  // namespace vboard
