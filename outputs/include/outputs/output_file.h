// The one writer behind every file the tools produce (the tick CSV, the VCD,
// the sigrok session, pictures, reports). A file is opened before a run
// starts, so a bad path (or a device that takes no writes) fails at once; a
// file that exists keeps what it holds until the run has something to put
// in it (it is cut to nothing at the first write). Bytes collect in a buffer
// that goes out whole records at a time; every write is checked and a short
// write is continued, so a full disk, a closed pipe or a file size limit
// becomes an OutputError naming the file (exit status 1) instead of a file
// that looks complete. After a failed write a regular file is cut back to
// what the last whole write left, so it never ends inside a record. A pipe,
// a FIFO or a terminal is written in pieces that end at a line's end and
// that it has room for, and a stop request (cli/stop_signals.h) while it
// has none, or while a FIFO waits for its reader to open it, throws
// cli::WaitAbandoned: what went out is whole lines.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace outputs {

// An output that cannot be opened or written, in one line naming it.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OutputRequests;

class OutputFile {
 public:
  // Opens path for writing ("-" is standard output); what names it in
  // messages ("CSV file"). Throws OutputError.
  static OutputFile open(std::string path, std::string what);
  // Writes to a descriptor the caller keeps open.
  static OutputFile borrow(int fd, std::string name, std::string what);
  ~OutputFile();  // closes; a failure here goes unreported: call close() to check
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;

  // Appends whole records; the buffer goes out when it is full.
  void write(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= kBufferBytes) flush();
  }
  // The buffer itself, for formatting into; call written() after each record.
  std::string& buffer() { return buffer_; }
  void written() {
    if (buffer_.size() >= kBufferBytes) flush();
  }
  void flush();
  // Flushes and closes; throws OutputError when anything failed.
  void close();
  // Removes a file this object created or began to replace and will not
  // finish (a file it has not written to keeps what it held; nothing for
  // standard output).
  void discard();

  const std::string& path() const { return path_; }
  const std::string& what() const { return what_; }
  bool is_standard_output() const { return path_ == "-"; }
  // Standard output by any name ("-", /dev/stdout, or the file it is redirected to).
  bool shares_standard_output() const { return shares_standard_output_; }
  bool failed() const { return failed_; }
  std::uint64_t bytes_written() const { return committed_; }
  // "the CSV file run.csv" or "the CSV file (standard output)".
  std::string describe() const;

  static constexpr std::size_t kBufferBytes = std::size_t{1} << 16;

 private:
  struct Opened {};
  OutputFile(Opened, int fd, bool owned, std::string path, std::string what);
  [[noreturn]] void fail(int error);
  friend std::vector<OutputFile> open_outputs(const OutputRequests&);

  void write_out(const char* p, std::size_t n);  // to a descriptor that may block, in pieces

  int fd_ = -1;
  bool owned_ = false, created_ = false, regular_ = false, failed_ = false, shares_standard_output_ = false;
  bool replace_ = false;  // an existing file, cut to nothing at the first write
  bool may_block_ = false;  // a pipe, a FIFO, a socket or a terminal
  std::string path_, what_, buffer_;
  std::uint64_t committed_ = 0;  // bytes that the last complete flush left in the file
};

// The outputs of one run, checked together before it starts.
struct OutputRequest {
  std::string option;  // "--csv", shown in errors
  std::string path;
  std::string what;    // "CSV file"
};
struct OutputRequests {
  std::vector<OutputRequest> list;
};

// Opens every requested output (in order). An empty path, standard output
// named twice, two options naming one file (compared as opened, so a link,
// /dev/stdout for "-" or two names of one FIFO count; the null device may
// take any number), a path that cannot be opened for writing or a device
// that refuses a write (/dev/full) throws OutputError, and then no file is
// left created. Existing files are cut to nothing only at their first write;
// a FIFO is waited for until a reader opens it (or a stop: cli::WaitAbandoned).
std::vector<OutputFile> open_outputs(const OutputRequests& requests);

// Flushes the stdio standard output (the summaries and reports printed with
// fmt::print) and throws OutputError when anything written to it failed.
void check_standard_output();

}  // namespace outputs
