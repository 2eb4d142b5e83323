#include "outputs/tick_csv.h"

#include <fmt/format.h>

namespace outputs {

void append_csv_row(std::string& out, const trace::TickRecord& r) {
  fmt::format_to(std::back_inserter(out), "{},{},{},{},{},{},{},{},{}\n", r.tick, r.ref, r.in_pat, r.dk, r.k,
                 r.ptr_table, r.pe10, r.dac1, r.dac2);
}

CsvWriter::CsvWriter(OutputFile& out) : out_(&out) {
  out_->write(kCsvHeader);
  out_->write("\n");
}

CsvWriter::CsvWriter(std::FILE* out)
    : borrowed_(std::make_unique<OutputFile>(
          OutputFile::borrow(::fileno(out), out == stdout ? "-" : "", "CSV file"))),
      out_(borrowed_.get()) {
  out_->write(kCsvHeader);
  out_->write("\n");
}

void CsvWriter::mark_incomplete(std::string_view why) {
  std::string line(kCsvIncomplete);
  for (const char c : why) line += c == '\n' ? ' ' : c;
  line += '\n';
  out_->write(line);
}

}  // namespace outputs
