#include "gdbstub/protocol.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "gdbstub/description.h"

namespace gdbstub {
namespace {

// gdb's own signal numbers, which the stop replies use.
constexpr unsigned kSigInt = 2, kSigTrap = 5, kSigSegv = 11;

constexpr std::string_view kMalformed = "E01", kNoRegister = "E02", kNoMemory = "E03", kRefused = "E04",
                           kTooLong = "E05";

constexpr std::size_t kConsoleChunk = 1024;  // text bytes in one 'O' packet

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Splits "a,b" at the first separator; nothing when it is missing.
std::optional<std::pair<std::string_view, std::string_view>> split(std::string_view s, char separator) {
  const auto at = s.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{s.substr(0, at), s.substr(at + 1)};
}

// "addr,length" as the m, M, X, Z and qXfer packets write it.
std::optional<std::pair<std::uint32_t, std::uint32_t>> address_and_length(std::string_view s) {
  const auto parts = split(s, ',');
  if (!parts) return std::nullopt;
  const auto address = parse_hex_u32(parts->first), length = parse_hex_u32(parts->second);
  if (!address || !length) return std::nullopt;
  return std::pair{*address, *length};
}

bool range_fits(std::uint32_t address, std::uint32_t length) {
  return static_cast<std::uint64_t>(address) + length <= 0x100000000ull;
}

// gdb erases and writes only what the memory map calls flash: the range must
// lie in its flash regions (adjacent ones may share it). This also bounds what
// an erase costs the stub, whatever length a packet asks for.
bool in_flash(const MemoryMap& map, std::uint32_t address, std::uint32_t length) {
  std::uint64_t at = address;
  const std::uint64_t end = static_cast<std::uint64_t>(address) + length;
  while (at < end) {
    const auto region = std::find_if(map.begin(), map.end(), [at](const MemoryRegion& r) {
      return r.kind == MemoryRegion::Kind::flash && at >= r.start && at < std::uint64_t{r.start} + r.length;
    });
    if (region == map.end()) return false;
    at = std::uint64_t{region->start} + region->length;
  }
  return true;
}

std::string_view signal_name(StopReason reason) {
  switch (reason) {
    case StopReason::halted: return "halted";
    case StopReason::interrupted: return "interrupted";
    case StopReason::breakpoint: return "breakpoint";
    case StopReason::step: return "single step done";
    case StopReason::watchpoint: return "watchpoint";
    case StopReason::bus_fault: return "bus fault";
    case StopReason::hard_fault: return "HardFault";
    case StopReason::lockup: return "lockup";
  }
  return "stopped";
}

unsigned signal_of(StopReason reason) {
  switch (reason) {
    case StopReason::interrupted: return kSigInt;
    case StopReason::bus_fault:
    case StopReason::hard_fault:
    case StopReason::lockup: return kSigSegv;
    default: return kSigTrap;
  }
}

bool watch_matches(WatchKind watched, WatchKind access) {
  return watched == WatchKind::access || watched == access;
}

std::string_view watch_reply(WatchKind watched) {
  switch (watched) {
    case WatchKind::write: return "watch";
    case WatchKind::read: return "rwatch";
    case WatchKind::access: return "awatch";
  }
  return "awatch";
}

}  // namespace

Protocol::Protocol(Target& target, MemoryMap memory_map, Monitor commands)
    : target_(target), memory_map_(std::move(memory_map)), monitor_(std::move(commands)) {
  if (!monitor_.has("reset")) {
    monitor_.add("reset", "reset", "reset the core and the board; the core waits at the reset vector",
                 [this](std::string_view) {
                   restart();
                   // gdb keeps the registers it read before: it is told how to see the new ones.
                   return MonitorReply{true, fmt::format("reset: core halted at the reset vector, pc {:#010x}\n"
                                                         "reset: gdb shows its old registers until it next stops "
                                                         "(maintenance flush register-cache; or restart with run or "
                                                         "starti under target extended-remote)\n",
                                                         target_.read_register(Register::pc))};
                 });
  }
  if (!monitor_.has("reason")) {
    monitor_.add("reason", "reason", "why the core is halted", [this](std::string_view) {
      std::string text{signal_name(last_stop_.reason)};
      if (last_stop_.reason == StopReason::watchpoint || last_stop_.reason == StopReason::bus_fault) {
        text += fmt::format(" at {:#010x}", last_stop_.data_address);
      }
      if (!last_stop_.detail.empty()) text += ": " + last_stop_.detail;
      return MonitorReply{true, text + "\n"};
    });
  }
}

void Protocol::receive(std::string_view bytes) {
  std::vector<PacketReader::Event> events;
  reader_.feed(bytes, events);
  using Kind = PacketReader::Event::Kind;
  for (PacketReader::Event& e : events) {
    switch (e.kind) {
      case Kind::ack: break;
      case Kind::nak:
        if (ack_mode_) output_ += last_reply_;
        break;
      case Kind::interrupt:
        if (running_) interrupt_ = true;
        break;
      case Kind::bad_checksum:
        if (ack_mode_) output_ += '-';
        break;
      case Kind::packet:
      case Kind::oversized:
        waiting_.push_back(std::move(e));
        serve();  // now, so that an ack or nak after it sees its reply
        break;
    }
  }
}

void Protocol::serve() {
  while (!running_ && !waiting_.empty()) {
    const PacketReader::Event e = std::move(waiting_.front());
    waiting_.pop_front();
    if (ack_mode_) output_ += '+';
    if (e.kind == PacketReader::Event::Kind::oversized) {
      reply(kTooLong);
    } else {
      handle(e.payload);
    }
  }
}

void Protocol::stopped(const StopEvent& event) {
  running_ = false;
  interrupt_ = false;
  const Address pc = target_.read_register(Register::pc);
  stepped_over_.stopped(event.reason, pc, target_.read_register(Register::lr), breakpoints_.count(pc) != 0);
  // A halt nobody asked for is a gdb arriving at a running core: it finds the
  // core halted, as a probe leaves it.
  last_stop_ = !stop_awaited_ && event.reason == StopReason::interrupted ? StopEvent::of(StopReason::halted) : event;
  last_stop_reply_ = stop_reply(last_stop_);
  if (stop_awaited_) {
    stop_awaited_ = false;
    if (!event.detail.empty()) console(fmt::format("{}: {}\n", signal_name(event.reason), event.detail));
    reply(last_stop_reply_);
  }
  serve();
}

void Protocol::disconnected() {
  clear_points();
  reader_.reset();
  waiting_.clear();
  output_.clear();
  last_reply_.clear();
  ack_mode_ = true;
  gdb_swbreak_ = gdb_hwbreak_ = false;
  extended_ = false;  // (killed_ waits for take_killed)
  stop_awaited_ = false;
  interrupt_ = false;
}

void Protocol::exited(unsigned status) {
  running_ = false;
  if (!stop_awaited_) return;
  stop_awaited_ = false;
  reply(fmt::format("W{:02x}", status & 0xFFu));
}

std::string Protocol::take_output() { return std::exchange(output_, {}); }
std::optional<ResumeAction> Protocol::take_resume() { return std::exchange(resume_, std::nullopt); }
bool Protocol::take_interrupt() { return std::exchange(interrupt_, false); }

void Protocol::reply(std::string_view payload) {
  last_reply_ = frame(payload);
  output_ += last_reply_;
}

void Protocol::console(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); at += kConsoleChunk) {
    reply("O" + to_hex(text.substr(at, kConsoleChunk)));
  }
}

void Protocol::resume(ResumeAction action) {
  stepped_over_.resumed(action, step_range_);
  resume_ = action;
  running_ = true;
  stop_awaited_ = action == ResumeAction::run || action == ResumeAction::step || action == ResumeAction::range;
}

void Protocol::handle(std::string_view p) {
  if (p.empty()) return reply("");
  const std::string_view args = p.substr(1);
  switch (p[0]) {
    case '?': return reply(last_stop_reply_);
    case 'g': return args.empty() ? read_registers() : reply(kMalformed);
    case 'G': return write_registers(args);
    case 'p': return read_register(args);
    case 'P': return write_register(args);
    case 'm': return read_memory(args);
    case 'M': return write_memory(args, false);
    case 'X': return write_memory(args, true);
    case 'c':
    case 'C':
    case 's':
    case 'S': return continue_or_step(p);
    case 'k': return kill(false);  // no reply: gdb does not wait for one
    case '!':
      extended_ = true;
      return reply("OK");
    case 'R': return restart();  // no reply
    case 'D':
      clear_points();
      reply("OK");
      return resume(ResumeAction::detach);
    case 'Z':
    case 'z': return insert_point(p, p[0] == 'Z');
    case 'H':
    case 'T': return reply("OK");  // one thread, always alive
    case 'q':
    case 'Q': return query(p);
    case 'v':
      if (p == "vCont?") return reply("vCont;c;C;s;S;r");  // r: gdb range-steps a line
      if (starts_with(p, "vCont;")) return vcont(p.substr(5));
      if (starts_with(p, "vKill")) return kill(true);
      if (starts_with(p, "vRun")) {
        restart();
        return reply(last_stop_reply_);
      }
      if (starts_with(p, "vFlash")) return flash(p);
      return reply("");
    default: return reply("");
  }
}

std::uint64_t Protocol::gdb_register(unsigned number) {
  const GdbRegister& r = gdb_registers()[number];
  const std::uint64_t low = target_.read_register(r.low);
  if (r.bits == 32) return low;
  const auto high = static_cast<Register>(static_cast<unsigned>(r.low) + 1);
  return low | static_cast<std::uint64_t>(target_.read_register(high)) << 32;
}

void Protocol::set_gdb_register(unsigned number, std::uint64_t value) {
  const GdbRegister& r = gdb_registers()[number];
  target_.write_register(r.low, static_cast<std::uint32_t>(value));
  if (r.bits == 64) {
    target_.write_register(static_cast<Register>(static_cast<unsigned>(r.low) + 1),
                           static_cast<std::uint32_t>(value >> 32));
  }
}

void Protocol::read_registers() {
  std::string hex;
  for (unsigned n = 0; n < gdb_registers().size(); ++n) hex += le_hex(gdb_register(n), gdb_registers()[n].bits / 8);
  reply(hex);
}

void Protocol::write_registers(std::string_view hex) {
  std::size_t expected = 0;
  for (const GdbRegister& r : gdb_registers()) expected += r.bits / 4;
  if (hex.size() != expected || !from_hex(hex)) return reply(kMalformed);
  std::size_t at = 0;
  for (unsigned n = 0; n < gdb_registers().size(); ++n) {
    const unsigned bytes = gdb_registers()[n].bits / 8;
    set_gdb_register(n, *parse_le_hex(hex.substr(at, bytes * 2), bytes));
    at += bytes * 2;
  }
  reply("OK");
}

void Protocol::read_register(std::string_view args) {
  const auto number = parse_hex_u32(args);
  if (!number) return reply(kMalformed);
  if (*number >= gdb_registers().size()) return reply(kNoRegister);
  reply(le_hex(gdb_register(*number), gdb_registers()[*number].bits / 8));
}

void Protocol::write_register(std::string_view args) {
  const auto parts = split(args, '=');
  if (!parts) return reply(kMalformed);
  const auto number = parse_hex_u32(parts->first);
  if (!number) return reply(kMalformed);
  if (*number >= gdb_registers().size()) return reply(kNoRegister);
  const auto value = parse_le_hex(parts->second, gdb_registers()[*number].bits / 8);
  if (!value) return reply(kMalformed);
  set_gdb_register(*number, *value);
  reply("OK");
}

void Protocol::read_memory(std::string_view args) {
  const auto range = address_and_length(args);
  if (!range || range->second == 0) return reply(kMalformed);
  // A shorter reply than asked for is allowed; two hex digits a byte must fit.
  const std::uint32_t length = std::min<std::uint32_t>(range->second, kMaxPayload / 2);
  if (!range_fits(range->first, length)) return reply(kNoMemory);
  std::vector<std::uint8_t> bytes(length);
  if (!target_.read_memory(range->first, bytes)) return reply(kNoMemory);
  reply(to_hex(bytes));
}

// M addr,length:hex and X addr,length:binary differ only in how the data is written.
void Protocol::write_memory(std::string_view args, bool binary) {
  const auto parts = split(args, ':');
  if (!parts) return reply(kMalformed);
  const auto range = address_and_length(parts->first);
  std::optional<std::vector<std::uint8_t>> bytes;
  if (!binary) {
    bytes = from_hex(parts->second);
  } else if (const auto data = unescape_binary(parts->second)) {
    bytes.emplace(data->begin(), data->end());
  }
  if (!range || !bytes || bytes->size() != range->second) return reply(kMalformed);
  write_target(range->first, *bytes);
}

void Protocol::write_target(Address address, std::span<const std::uint8_t> bytes) {
  if (!range_fits(address, static_cast<std::uint32_t>(bytes.size()))) return reply(kNoMemory);
  reply(bytes.empty() || target_.write_memory(address, bytes) ? "OK" : kNoMemory);
}

// c [addr], s [addr], C sig[;addr], S sig[;addr]: the signal is not delivered
// (a bare-metal core has none to take).
void Protocol::continue_or_step(std::string_view p) {
  std::string_view rest = p.substr(1);
  if (p[0] == 'C' || p[0] == 'S') {
    const auto parts = split(rest, ';');
    if (!parse_hex_u32(parts ? parts->first : rest)) return reply(kMalformed);
    rest = parts ? parts->second : std::string_view{};
  }
  if (!rest.empty()) {
    const auto address = parse_hex_u32(rest);
    if (!address) return reply(kMalformed);
    target_.write_register(Register::pc, *address);
  }
  resume(p[0] == 'c' || p[0] == 'C' ? ResumeAction::run : ResumeAction::step);
}

// vCont;action[:thread]...: the first action names what the one thread does.
// rstart,end steps on while the pc is in [start, end); an empty range is one step.
void Protocol::vcont(std::string_view actions) {
  if (actions.empty() || actions[0] != ';') return reply(kMalformed);
  std::string_view first = actions.substr(1);
  first = first.substr(0, first.find(';'));
  first = first.substr(0, first.find(':'));
  if (first == "c") return resume(ResumeAction::run);
  if (first == "s") return resume(ResumeAction::step);
  if (first.size() > 1 && first[0] == 'r') {
    const auto range = address_and_length(first.substr(1));
    if (!range) return reply(kMalformed);
    if (range->first >= range->second) return resume(ResumeAction::step);
    step_range_ = StepRange{range->first, range->second};
    return resume(ResumeAction::range);
  }
  if (first.size() > 1 && (first[0] == 'C' || first[0] == 'S') && parse_hex_u32(first.substr(1))) {
    return resume(first[0] == 'C' ? ResumeAction::run : ResumeAction::step);
  }
  reply(kMalformed);
}

// Z<type>,addr,kind / z<type>,addr,kind. Types 0 and 1 are breakpoints (kind
// is the instruction size), 2 to 4 watchpoints (kind is the length).
void Protocol::insert_point(std::string_view p, bool insert) {
  if (p.size() < 3 || p[2] != ',' || p[1] < '0' || p[1] > '4') return reply("");
  const auto range = address_and_length(p.substr(3));
  if (!range) return reply(kMalformed);
  const auto [address, kind] = *range;
  if (p[1] == '0' || p[1] == '1') {
    const bool hardware = p[1] == '1';
    auto it = breakpoints_.find(address);
    if (insert) {
      if (it == breakpoints_.end()) {
        if (!target_.set_breakpoint(address)) return reply(kRefused);
        it = breakpoints_.emplace(address, BreakpointUse{}).first;
      }
      ++(hardware ? it->second.hardware : it->second.software);
    } else if (it != breakpoints_.end()) {
      unsigned& uses = hardware ? it->second.hardware : it->second.software;
      if (uses > 0) --uses;
      if (it->second.hardware == 0 && it->second.software == 0) {
        target_.clear_breakpoint(address);
        breakpoints_.erase(it);
      }
    }
    return reply("OK");
  }
  if (kind == 0 || !range_fits(address, kind)) return reply(kMalformed);
  const WatchKind watch = p[1] == '2' ? WatchKind::write : p[1] == '3' ? WatchKind::read : WatchKind::access;
  const auto key = std::tuple{address, kind, watch};
  auto it = watchpoints_.find(key);
  if (insert) {
    if (it == watchpoints_.end()) {
      if (!target_.set_watchpoint(address, kind, watch)) return reply(kRefused);
      it = watchpoints_.emplace(key, 0).first;
    }
    ++it->second;
  } else if (it != watchpoints_.end() && --it->second == 0) {
    target_.clear_watchpoint(address, kind, watch);
    watchpoints_.erase(it);
  }
  reply("OK");
}

void Protocol::clear_points() {
  for (const auto& [address, use] : breakpoints_) target_.clear_breakpoint(address);
  for (const auto& [key, uses] : watchpoints_) {
    const auto& [address, length, kind] = key;
    target_.clear_watchpoint(address, length, kind);
  }
  breakpoints_.clear();
  watchpoints_.clear();
}

void Protocol::query(std::string_view p) {
  if (starts_with(p, "qSupported")) {
    const std::string_view features = p.size() > 11 ? p.substr(11) : std::string_view{};
    for (std::string_view rest = features; !rest.empty();) {
      const std::string_view feature = rest.substr(0, rest.find(';'));
      if (feature == "swbreak+") gdb_swbreak_ = true;
      if (feature == "hwbreak+") gdb_hwbreak_ = true;
      rest = feature.size() < rest.size() ? rest.substr(feature.size() + 1) : std::string_view{};
    }
    return reply(fmt::format(
        "PacketSize={:x};QStartNoAckMode+;qXfer:features:read+;qXfer:memory-map:read+;swbreak+;hwbreak+;"
        "vContSupported+",
        kMaxPayload));
  }
  if (p == "QStartNoAckMode") {
    reply("OK");
    ack_mode_ = false;
    return;
  }
  if (starts_with(p, "qXfer:")) return transfer(p.substr(6));
  if (starts_with(p, "qRcmd,")) return monitor(p.substr(6));
  if (p == "qAttached" || starts_with(p, "qAttached:")) return reply("1");  // gdb detaches, not kills, on quit
  if (p == "qC") return reply("QC1");
  if (p == "qfThreadInfo") return reply("m1");
  if (p == "qsThreadInfo") return reply("l");
  if (starts_with(p, "qSymbol")) return reply("OK");
  reply("");
}

// qXfer:features:read:target.xml:offset,length and qXfer:memory-map:read::offset,length.
void Protocol::transfer(std::string_view args) {
  std::string document;
  if (starts_with(args, "features:read:")) {
    const auto parts = split(args.substr(14), ':');
    if (!parts) return reply(kMalformed);
    if (parts->first != "target.xml") return reply("E00");
    document = target_description_xml();
    args = parts->second;
  } else if (starts_with(args, "memory-map:read::")) {
    document = memory_map_xml(memory_map_);
    args = args.substr(17);
  } else {
    return reply("");
  }
  const auto range = address_and_length(args);
  if (!range) return reply(kMalformed);
  const auto [offset, length] = *range;
  if (offset >= document.size()) return reply("l");
  // The escaped reply must fit gdb's buffer: at most twice the bytes plus the marker.
  const std::string piece = document.substr(offset, std::min<std::size_t>(length, kMaxPayload / 2 - 1));
  reply((offset + piece.size() < document.size() ? "m" : "l") + escape_binary(piece));
}

// gdb's load into a flash region: erase the blocks, write, done.
void Protocol::flash(std::string_view p) {
  if (starts_with(p, "vFlashErase:")) {
    const auto range = address_and_length(p.substr(12));
    if (!range) return reply(kMalformed);
    if (!in_flash(memory_map_, range->first, range->second)) return reply(kNoMemory);
    return write_target(range->first, std::vector<std::uint8_t>(range->second, 0xFF));
  }
  if (starts_with(p, "vFlashWrite:")) {
    const auto parts = split(p.substr(12), ':');
    if (!parts) return reply(kMalformed);
    const auto address = parse_hex_u32(parts->first);
    const auto data = unescape_binary(parts->second);
    if (!address || !data) return reply(kMalformed);
    if (!in_flash(memory_map_, *address, static_cast<std::uint32_t>(std::min<std::size_t>(data->size(), 0xFFFFFFFFu))))
      return reply(kNoMemory);
    return write_target(*address, std::vector<std::uint8_t>(data->begin(), data->end()));
  }
  if (p == "vFlashDone") return reply("OK");
  reply("");
}

// A kill ends the run, but in extended mode, where gdb kills before it runs
// the program again, the core is held until gdb runs it or goes away.
void Protocol::kill(bool answer) {
  clear_points();
  if (answer) reply("OK");
  if (extended_) {
    killed_ = true;
    return;
  }
  resume(ResumeAction::kill);
}

// The program from its start: the target as after power-on, halted at the reset vector.
void Protocol::restart() {
  target_.reset();
  killed_ = false;
  last_stop_ = StopEvent::of(StopReason::halted);
  last_stop_reply_ = stop_reply(last_stop_);
}

void Protocol::monitor(std::string_view hex) {
  const auto line = from_hex(hex);
  if (!line) return reply(kMalformed);
  const MonitorReply result = monitor_.run(std::string(line->begin(), line->end()));
  console(result.text);
  reply(result.ok ? "OK" : "E01");
}

std::string Protocol::stop_reply(const StopEvent& event) {
  std::string out = fmt::format("T{:02x}", signal_of(event.reason));
  if (event.reason == StopReason::breakpoint) {
    const auto it = breakpoints_.find(target_.read_register(Register::pc));
    if (it != breakpoints_.end()) {
      if (it->second.software > 0 && gdb_swbreak_) {
        out += "swbreak:;";
      } else if (it->second.hardware > 0 && gdb_hwbreak_) {
        out += "hwbreak:;";
      }
    }
  }
  if (event.reason == StopReason::watchpoint) {
    // Name the watchpoint the access hit; a write to a range watched for
    // writes is a "watch", an access to an access watch an "awatch".
    std::optional<WatchKind> hit;
    for (const auto& [key, uses] : watchpoints_) {
      const auto& [address, length, kind] = key;
      if (event.data_address - address < length && watch_matches(kind, event.access) &&
          (!hit || kind != WatchKind::access)) {
        hit = kind;
      }
    }
    out += fmt::format("{}:{:x};", watch_reply(hit.value_or(WatchKind::access)), event.data_address);
  }
  // Registers gdb needs at every stop, so it need not ask.
  for (const Register r : {Register::r7, Register::sp, Register::lr, Register::pc}) {
    out += fmt::format("{:02x}:{};", static_cast<unsigned>(r), le_hex(target_.read_register(r), 4));
  }
  return out;
}

}  // namespace gdbstub
