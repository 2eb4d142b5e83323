#include "vboard/firmware_console.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "cli/input_error.h"

namespace vboard {

namespace {
constexpr const char* kSemihosting = "semihosting";

std::string input_error(const PortFile& p, const std::string& what) {
  return fmt::format("--uart-in {}={}: {}", p.port, cli::shown(p.path), what);
}
}  // namespace

SerialInput::SerialInput(const PortFile& source, board::Usart& port) : source_(source), port_(port) {
  if (source_.path == "-") {
    fd_ = STDIN_FILENO;
  } else {
    fd_ = ::open(source_.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw cli::InputError(input_error(source_, std::strerror(errno)));
    owned_ = true;
  }
  const auto fail = [this](const std::string& what) {
    if (owned_) ::close(fd_);
    fd_ = -1;
    throw cli::InputError(input_error(source_, what));
  };
  struct stat st {};
  if (::fstat(fd_, &st) != 0) fail(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) fail("is a directory");
  if (!S_ISREG(st.st_mode)) return;  // a stream: read as it comes
  // A file: whole, now, so that its bytes arrive back to back whatever the run's pace.
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 65536> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(std::strerror(errno));
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
  }
  port_.feed(bytes);
  fed_ = bytes.size();
  if (owned_) ::close(fd_);
  fd_ = -1;
}

SerialInput::~SerialInput() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

void SerialInput::poll() {
  if (fd_ < 0) return;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0 || p.revents == 0) return;  // nothing yet (a FIFO without a writer so far)
  std::array<std::uint8_t, 4096> buffer{};
  const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return;
    throw cli::InputError(input_error(source_, std::strerror(errno)));
  }
  if (n == 0) {  // the end: nothing more comes
    if (owned_) ::close(fd_);
    fd_ = -1;
    return;
  }
  port_.feed(std::span(buffer.data(), static_cast<std::size_t>(n)));
  fed_ += static_cast<std::uint64_t>(n);
}

FirmwareConsole::FirmwareConsole(Machine& machine, Stm32f407Board& board, const ConsoleOptions& options, Files files,
                                 bool standard_output_taken)
    : machine_(machine), board_(board), semihosting_out_(standard_output_taken ? stderr : stdout) {
  auto& chip = board.chip();
  machine.semihosting().on_write([this](Semihosting::Stream s, std::string_view bytes) {
    console_.add(kSemihosting, bytes);
    std::FILE* f = s == Semihosting::Stream::err ? stderr : semihosting_out_;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() &&
                         (bytes.find('\n') == std::string_view::npos || std::fflush(f) == 0);
    // Standard output that fails (a full disk, a reader gone as with | head) ends the run as any output does.
    if (!written && f == stdout)
      throw outputs::OutputError(fmt::format("semihosting's standard output: {}", std::strerror(errno)));
  });
  outputs::OutputFile* itm = files.itm;
  chip.itm.port(0).connect([this, itm](const board::SentByte& b) {
    const char c = static_cast<char>(b.value);
    console_.add("ITM 0", std::string_view(&c, 1));
    if (itm != nullptr) raw(*itm, b.value);
  });
  const auto outputs = options.uart_outputs();
  for (unsigned n = 1; n <= ConsoleOptions::kPorts; ++n) {
    outputs::OutputFile* file = nullptr;
    for (std::size_t i = 0; i < outputs.size(); ++i)
      if (outputs[i].port == n) file = files.uarts.at(i);
    chip.serial_port(n)->transmitted().connect([this, file, source = ConsoleOptions::port_name(n)](const board::SentByte& b) {
      const char c = static_cast<char>(b.value);
      console_.add(source, std::string_view(&c, 1));
      if (file != nullptr) raw(*file, b.value);
    });
  }
  for (const PortFile& p : options.uart_inputs())
    inputs_.push_back(std::make_unique<SerialInput>(p, *chip.serial_port(p.port)));
}

void FirmwareConsole::raw(outputs::OutputFile& file, std::uint8_t byte) {
  if (file.failed()) return;
  const char c = static_cast<char>(byte);
  file.write(std::string_view(&c, 1));
  if (c == '\n') file.flush();  // a reader watching sees each line as it ends
}

void FirmwareConsole::service() {
  for (auto& in : inputs_) in->poll();
}

std::string FirmwareConsole::report() const {
  std::string out = console_.report();
  auto& chip = board_.chip();
  std::string ports;
  for (unsigned n = 1; n <= ConsoleOptions::kPorts; ++n) {
    board::Usart& u = *chip.serial_port(n);
    std::uint64_t fed = 0;
    for (const auto& in : inputs_)
      if (in->source().port == n) fed += in->fed();
    const std::uint64_t sent = u.transmitted().count();
    if (sent == 0 && fed == 0) continue;
    std::string line = fmt::format("{}{} sent {} byte{}", ports.empty() ? "" : "; ", u.name(), sent, sent == 1 ? "" : "s");
    if (fed > 0) line += fmt::format(", was fed {} ({} still queued)", fed, u.queued());
    const auto pclk = board_.apb_clock(board::block(u.name()).base);
    if (const std::uint32_t bit = u.bit_clocks(); bit != 0 && pclk)
      line += fmt::format(" at {:.0f} baud", static_cast<double>(pclk->value) / bit);
    ports += line;
  }
  if (!ports.empty()) out += fmt::format("serial ports:      {}\n", ports);
  std::string itm;
  for (unsigned n = 0; n < board::Itm::kPorts; ++n) {
    const std::uint64_t count = chip.itm.port(n).count();
    if (count > 0) itm += fmt::format("{}port {} {} byte{}", itm.empty() ? "" : ", ", n, count, count == 1 ? "" : "s");
  }
  if (!itm.empty()) out += fmt::format("ITM:               {}\n", itm);
  const Semihosting& sh = machine_.semihosting();
  for (const Semihosting::Refused& r : sh.refused())
    out += fmt::format("semihosting:       {}: answered -1 ({} call{}, the first at {:.6f} s, PC {})\n", r.what, r.count,
                       r.count == 1 ? "" : "s", static_cast<double>(r.first_at), machine_.where(r.pc));
  if (const auto& e = sh.exit())
    out += fmt::format("semihosting:       the firmware ended the run at {:.6f} s, {}\n", static_cast<double>(e->at),
                       e->describe());
  return out;
}

}  // namespace vboard
