// The one trace format: CSV with a header, one row a tick.
#pragma once

#include <cstdio>
#include <string>

#include "trace/tick_record.h"

namespace trace {

inline constexpr const char* kCsvHeader = "tick,ref,InPat,dK,K,ptrTable,pe10,dac1,dac2";

// Appends one row, with its newline, to out.
void append_csv_row(std::string& out, const TickRecord& r);

// Buffered writer to a stdio stream; throws std::runtime_error when a write fails.
class CsvWriter {
 public:
  explicit CsvWriter(std::FILE* out);
  ~CsvWriter();
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  void write(const TickRecord& r);
  void flush();

 private:
  std::FILE* out_;
  std::string buffer_;
};

}  // namespace trace
