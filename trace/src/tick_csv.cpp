#include "trace/tick_csv.h"

#include <fmt/format.h>

#include <stdexcept>

namespace trace {

void append_csv_row(std::string& out, const TickRecord& r) {
  fmt::format_to(std::back_inserter(out), "{},{},{},{},{},{},{},{},{}\n", r.tick, r.ref, r.in_pat, r.dk, r.k,
                 r.ptr_table, r.pe10, r.dac1, r.dac2);
}

CsvWriter::CsvWriter(std::FILE* out) : out_(out) {
  buffer_.reserve(1 << 16);
  buffer_ += kCsvHeader;
  buffer_ += '\n';
}

CsvWriter::~CsvWriter() {
  try {
    flush();
  } catch (const std::exception&) {  // reported by an explicit flush; nothing to do here
  }
}

void CsvWriter::write(const TickRecord& r) {
  append_csv_row(buffer_, r);
  if (buffer_.size() >= (1 << 16) - 128) flush();
}

void CsvWriter::flush() {
  if (buffer_.empty()) return;
  const std::size_t n = std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
  buffer_.clear();
  if (n == 0 || std::fflush(out_) != 0) throw std::runtime_error("cannot write the trace");
}

}  // namespace trace
