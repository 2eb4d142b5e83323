// The one trace format: CSV with a header, one row a tick.
//
// A complete trace is the header and one row for every tick, nothing else.
// A trace cut short (interrupted, a firmware fault, another output that
// failed) ends with one comment line after its last whole row:
//   # incomplete: <why>
// so a reader that stops at the first line starting with '#' keeps whole
// rows, and nothing that stopped early looks like a complete trace.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "outputs/output_file.h"
#include "trace/tick_record.h"

namespace outputs {

inline constexpr const char* kCsvHeader = "tick,ref,InPat,dK,K,ptrTable,pe10,dac1,dac2";
inline constexpr const char* kCsvIncomplete = "# incomplete: ";

// Appends one row, with its newline, to out.
void append_csv_row(std::string& out, const trace::TickRecord& r);

// Writes the header, then rows, through an output file that stays the
// caller's; write failures throw OutputError.
class CsvWriter {
 public:
  explicit CsvWriter(OutputFile& out);
  // Through a stdio stream the caller opened (its descriptor, unbuffered by stdio).
  explicit CsvWriter(std::FILE* out);
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  void write(const trace::TickRecord& r) {
    append_csv_row(out_->buffer(), r);
    out_->written();
  }
  // Ends a trace cut short with its "# incomplete: " line (why: one line).
  void mark_incomplete(std::string_view why);
  void flush() { out_->flush(); }

 private:
  std::unique_ptr<OutputFile> borrowed_;
  OutputFile* out_;
};

}  // namespace outputs
