#include "vboard/semihosting.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace vboard {

namespace {

enum Op : std::uint32_t {
  kOpen = 0x01, kClose = 0x02, kWriteC = 0x03, kWrite0 = 0x04, kWrite = 0x05, kRead = 0x06, kReadC = 0x07,
  kIsError = 0x08, kIsTty = 0x09, kSeek = 0x0A, kFlen = 0x0C, kTmpNam = 0x0D, kRemove = 0x0E, kRename = 0x0F,
  kClock = 0x10, kTime = 0x11, kSystem = 0x12, kErrno = 0x13, kGetCmdline = 0x15, kHeapInfo = 0x16, kExit = 0x18,
  kExitExtended = 0x20, kElapsed = 0x30, kTickFreq = 0x31,
};

constexpr std::array<std::pair<std::uint32_t, const char*>, 24> kOpNames{{
    {kOpen, "SYS_OPEN"},       {kClose, "SYS_CLOSE"},     {kWriteC, "SYS_WRITEC"},   {kWrite0, "SYS_WRITE0"},
    {kWrite, "SYS_WRITE"},     {kRead, "SYS_READ"},       {kReadC, "SYS_READC"},     {kIsError, "SYS_ISERROR"},
    {kIsTty, "SYS_ISTTY"},     {kSeek, "SYS_SEEK"},       {kFlen, "SYS_FLEN"},       {kTmpNam, "SYS_TMPNAM"},
    {kRemove, "SYS_REMOVE"},   {kRename, "SYS_RENAME"},   {kClock, "SYS_CLOCK"},     {kTime, "SYS_TIME"},
    {kSystem, "SYS_SYSTEM"},   {kErrno, "SYS_ERRNO"},     {kGetCmdline, "SYS_GET_CMDLINE"},
    {kHeapInfo, "SYS_HEAPINFO"}, {kExit, "SYS_EXIT"},     {kExitExtended, "SYS_EXIT_EXTENDED"},
    {kElapsed, "SYS_ELAPSED"}, {kTickFreq, "SYS_TICKFREQ"},
}};

// The reasons SYS_EXIT reports (ADP_Stopped_...), from 0x20000.
constexpr std::array<std::pair<std::uint32_t, const char*>, 18> kReasons{{
    {0x20000, "BranchThroughZero"}, {0x20001, "UndefinedInstr"}, {0x20002, "SoftwareInterrupt"},
    {0x20003, "PrefetchAbort"},     {0x20004, "DataAbort"},      {0x20005, "AddressException"},
    {0x20006, "IRQ"},               {0x20007, "FIQ"},            {0x20020, "BreakPoint"},
    {0x20021, "WatchPoint"},        {0x20022, "StepComplete"},   {0x20023, "RunTimeErrorUnknown"},
    {0x20024, "InternalError"},     {0x20025, "UserInterruption"}, {0x20026, "ApplicationExit"},
    {0x20027, "StackOverflow"},     {0x20028, "DivisionByZero"}, {0x20029, "OSSpecific"},
}};

// The handles of the console: SYS_WRITE takes 1 and 2 as most small
// libraries pass them, and SYS_OPEN of ":tt" gives them (3 to read).
constexpr std::uint32_t kStdout = 1, kStderr = 2, kStdin = 3;
constexpr bool console_handle(std::uint32_t h) { return h >= kStdout && h <= kStdin; }
// The extensions file libraries read before SYS_EXIT_EXTENDED: its magic and
// one byte of features (SH_EXT_EXIT_EXTENDED, SH_EXT_STDOUT_STDERR).
constexpr std::uint32_t kFeatures = 4;
constexpr std::array<std::uint8_t, 5> kFeatureBytes{'S', 'H', 'F', 'B', 0x03};

constexpr std::uint32_t kFailed = 0xFFFFFFFFu;  // -1
constexpr std::uint32_t kMaxString = 1u << 16;  // a SYS_WRITE0 string without its NUL ends here

}  // namespace

std::string Semihosting::describe_op(std::uint32_t op) {
  for (const auto& [n, name] : kOpNames)
    if (n == op) return fmt::format("{} (0x{:02X})", name, op);
  return fmt::format("operation 0x{:X}", op);
}

std::string Semihosting::Exit::describe() const {
  if (reason == kApplicationExit) return fmt::format("exit code {}", static_cast<std::int32_t>(code));
  for (const auto& [n, name] : kReasons)
    if (n == reason) return fmt::format("reason 0x{:X} (ADP_Stopped_{}), code {}", reason, name, code);
  return fmt::format("reason 0x{:X}, code {}", reason, code);
}

std::optional<std::string> Semihosting::bytes(Address address, std::uint32_t count) const {
  if (count == 0) return std::string();
  const Memory::Area* a = memory_.area(address, count);
  if (a == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(a->bytes(address)), count);
}

std::optional<std::string> Semihosting::string(Address address) const {
  const Memory::Area* a = memory_.area(address, 1);
  if (a == nullptr) return std::nullopt;
  const std::uint32_t room = std::min(a->region.size - (address - a->region.base), kMaxString);
  const auto* p = reinterpret_cast<const char*>(a->bytes(address));
  return std::string(p, ::strnlen(p, room));
}

bool Semihosting::store(Address address, std::span<const std::uint8_t> data) {
  const auto size = static_cast<std::uint32_t>(data.size());
  const Memory::Area* a = memory_.area(address, size);
  if (a == nullptr || !a->region.writable()) return false;
  std::memcpy(a->bytes(address), data.data(), size);
  return true;
}

bool Semihosting::store_words(Address address, std::span<const std::uint32_t> words) {
  std::vector<std::uint8_t> data;
  for (const std::uint32_t w : words)  // the core is little-endian
    for (unsigned i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  return store(address, data);
}

std::uint32_t Semihosting::refuse(std::uint32_t op, std::uint32_t error, std::string what, board::Seconds at,
                                  Address pc) {
  errno_ = error;
  const auto same = [&](const Refused& r) { return r.op == op; };
  if (auto it = std::find_if(refused_.begin(), refused_.end(), same); it != refused_.end()) {
    ++it->count;
  } else {
    refused_.push_back({op, std::move(what), at, pc, 1});
  }
  return kFailed;
}

std::uint32_t Semihosting::write(std::uint32_t param, board::Seconds at, Address pc) {
  const auto handle = word(param), data = word(param + 4), length = word(param + 8);
  if (!handle || !data || !length) return refuse(kWrite, kEfault, "SYS_WRITE (0x05) with its block outside memory", at, pc);
  if (*handle != kStdout && *handle != kStderr) {
    refuse(kWrite, kEbadf, fmt::format("SYS_WRITE (0x05) to handle {}: only the console's are open", *handle), at, pc);
    return *length;
  }
  const auto text = bytes(*data, *length);
  if (!text) {
    refuse(kWrite, kEfault, fmt::format("SYS_WRITE (0x05) of {} bytes at 0x{:08X}, outside memory", *length, *data), at, pc);
    return *length;
  }
  if (writer_) writer_(*handle == kStderr ? Stream::err : Stream::out, *text);
  return 0;  // no byte left unwritten
}

std::uint32_t Semihosting::open(std::uint32_t param, board::Seconds at, Address pc) {
  const auto name = word(param), mode = word(param + 4), length = word(param + 8);
  const auto path = name && length ? bytes(*name, *length) : std::nullopt;
  if (!path || !mode) return refuse(kOpen, kEfault, "SYS_OPEN (0x01) with its block outside memory", at, pc);
  if (*path == ":semihosting-features" && *mode < 4) {
    features_at_ = 0;
    return kFeatures;
  }
  if (*path != ":tt")
    return refuse(kOpen, kEnosys, fmt::format("SYS_OPEN (0x01) of \"{}\": the board opens no host files", *path), at, pc);
  // Modes 0-3 read ("r", "rb", "r+", "r+b"), 4-7 write, 8-11 append: the
  // libraries open standard error for appending.
  return *mode < 4 ? kStdin : *mode < 8 ? kStdout : kStderr;
}

std::uint32_t Semihosting::call(std::uint32_t op, std::uint32_t param, const board::BoardTime& now, Address pc) {
  ++calls_;
  const board::Seconds at = now.seconds();
  switch (op) {
    case kWriteC:
      if (const auto c = bytes(param, 1)) {
        if (writer_) writer_(Stream::out, *c);
        return 0;
      }
      return refuse(op, kEfault, "SYS_WRITEC (0x03) of a character outside memory", at, pc);
    case kWrite0:
      if (const auto s = string(param)) {
        if (writer_) writer_(Stream::out, *s);
        return 0;
      }
      return refuse(op, kEfault, "SYS_WRITE0 (0x04) of a string outside memory", at, pc);
    case kWrite: return write(param, at, pc);
    case kOpen: return open(param, at, pc);
    case kClose:
    case kIsTty:
    case kFlen:
      if (const auto h = word(param); h && console_handle(*h)) return op == kIsTty ? 1 : 0;
      if (const auto h = word(param); h && *h == kFeatures)
        return op == kFlen ? static_cast<std::uint32_t>(kFeatureBytes.size()) : 0;
      return refuse(op, kEbadf, describe_op(op) + " of a handle that is not the console's", at, pc);
    case kSeek:
      if (const auto h = word(param), to = word(param + 4); h && to && *h == kFeatures) {
        features_at_ = std::min<std::uint32_t>(*to, kFeatureBytes.size());
        return 0;
      }
      return refuse(op, kEbadf, "SYS_SEEK (0x0A) of a handle that is not the features file", at, pc);
    case kRead: {
      const auto h = word(param), buffer = word(param + 4), length = word(param + 8);
      // The console has no input: end of file (every byte asked for left unread).
      if (h && length && *h == kStdin) return *length;
      if (h && buffer && length && *h == kFeatures) {
        const std::uint32_t n = std::min<std::uint32_t>(*length, kFeatureBytes.size() - features_at_);
        if (!store(*buffer, std::span(kFeatureBytes).subspan(features_at_, n)))
          return refuse(op, kEfault, "SYS_READ (0x06) into memory that is not RAM", at, pc);
        features_at_ += n;
        return *length - n;
      }
      return refuse(op, kEbadf, "SYS_READ (0x06) of a handle that is not the console's input", at, pc);
    }
    case kIsError: {
      const auto status = word(param);
      if (!status) return refuse(op, kEfault, "SYS_ISERROR (0x08) with its block outside memory", at, pc);
      return static_cast<std::int32_t>(*status) < 0 ? 1 : 0;
    }
    case kClock: return static_cast<std::uint32_t>(now.nanoseconds().value / 10'000'000u);
    case kTime: return static_cast<std::uint32_t>(now.nanoseconds().value / 1'000'000'000u);
    case kElapsed: {
      const std::uint64_t ns = now.nanoseconds().value;
      const std::array<std::uint32_t, 2> words{static_cast<std::uint32_t>(ns), static_cast<std::uint32_t>(ns >> 32)};
      if (!store_words(param, words)) return refuse(op, kEfault, "SYS_ELAPSED (0x30) into memory that is not RAM", at, pc);
      return 0;
    }
    case kTickFreq: return 1'000'000'000u;
    case kErrno: return errno_;
    case kHeapInfo: {
      // Nothing known of the heap and stack: zeros, and the library uses its own.
      const auto block = word(param);
      const std::array<std::uint32_t, 4> zeros{};
      if (!block || !store_words(*block, zeros))
        return refuse(op, kEfault, "SYS_HEAPINFO (0x16) into memory that is not RAM", at, pc);
      return 0;
    }
    case kGetCmdline: {
      // An empty command line: a NUL in the buffer and a length of 0.
      const auto buffer = word(param), size = word(param + 4);
      const std::array<std::uint8_t, 1> nul{};
      const std::array<std::uint32_t, 1> zero{};
      if (!buffer || !size || *size == 0 || !store(*buffer, nul) || !store_words(param + 4, zero))
        return refuse(op, kEfault, "SYS_GET_CMDLINE (0x15) with a buffer that is not RAM", at, pc);
      return 0;
    }
    case kExit:
    case kExitExtended: {
      Exit e{.reason = param, .code = 0, .at = at};
      // SYS_EXIT passes the reason itself; SYS_EXIT_EXTENDED (and SYS_EXIT
      // from code written for the 64-bit convention) a block of reason and code.
      if (op == kExitExtended || (param & 0xFFFF0000u) != 0x20000u) {
        const auto reason = word(param), code = word(param + 4);
        if (!reason || !code) return refuse(op, kEfault, describe_op(op) + " with its block outside memory", at, pc);
        e.reason = *reason;
        e.code = *code;
      }
      if (!exit_) exit_ = e;
      return 0;
    }
    default: return refuse(op, kEnosys, describe_op(op) + " is not supported", at, pc);
  }
}

}  // namespace vboard
