// The one output writer: what it refuses before a run (and that it then
// leaves nothing created or truncated), and every way a write can fail.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "outputs/output_file.h"
#include "run_tool.h"
#include "outputs/tick_csv.h"

namespace {

namespace fs = std::filesystem;
using outputs::OutputError;
using outputs::OutputFile;
using outputs::OutputRequests;
using ::testing::HasSubstr;

class OutputFiles : public ::testing::Test {
 protected:
  tonelock_test::ScratchDir dir{std::string("outputs-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  std::string path(const std::string& name) const { return (dir / name).string(); }
};

// A bad set fails at once (a device that takes no writes, such as
// /dev/full, among them), before anything is created or truncated; a good set
// leaves a file it reuses as it was until its first write.
TEST_F(OutputFiles, ABadSetOfOutputsFailsBeforeAnythingIsCreatedOrTruncated) {
  std::ofstream(dir / "kept.csv") << "old contents\n";
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "kept.csv", dir / "alias.csv");
  struct Case {
    OutputRequests requests;
    std::string message;
  } cases[] = {
      {{{{"--csv", path("new.csv"), "CSV file"}, {"--vcd", "", "VCD file"}}}, "--vcd: an empty path names no file"},
      {{{{"--csv", "-", "CSV file"}, {"--vcd", "-", "VCD file"}}}, "--csv and --vcd both name standard output"},
      {{{{"--csv", path("kept.csv"), "CSV file"}, {"--vcd", path("alias.csv"), "VCD file"}}},
       "--vcd: " + path("alias.csv") + " is already an output of this run"},
      {{{{"--csv", path("kept.csv"), "CSV file"}, {"--vcd", path("./kept.csv"), "VCD file"}}}, "already an output"},
      {{{{"--csv", path("new.csv"), "CSV file"}, {"--vcd", path("folder"), "VCD file"}}},
       "cannot write the VCD file " + path("folder") + ": Is a directory"},
      {{{{"--csv", path("kept.csv"), "CSV file"}, {"--plot", path("no/such/dir.png"), "plot"}}},
       "cannot write the plot " + path("no/such/dir.png") + ": No such file or directory"},
      {{{{"--csv", path("kept.csv"), "CSV file"}, {"--plot", path("kept.csv/x.png"), "plot"}}}, "Not a directory"},
      {{{{"--csv", path("new.csv"), "CSV file"}, {"--plot", "/dev/full", "plot"}}},
       "cannot write the plot /dev/full: No space left on device"},
      {{{{"--csv", path("new.csv"), "CSV file"}, {"--gtkw", "/dev/full", "GTKWave save file"}}},
       "cannot write the GTKWave save file /dev/full: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      outputs::open_outputs(c.requests);
      ADD_FAILURE() << "no error";
    } catch (const OutputError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dir / "new.csv"));
    EXPECT_EQ(tonelock_test::slurp(dir / "kept.csv"), "old contents\n");
  }
  auto files = outputs::open_outputs({{{"--csv", path("kept.csv"), "CSV file"}, {"--vcd", path("new.vcd"), "VCD file"}}});
  EXPECT_TRUE(fs::exists(dir / "new.vcd"));
  EXPECT_EQ(tonelock_test::slurp(dir / "kept.csv"), "old contents\n");
  files[0].write("new\n");
  files[0].close();
  EXPECT_EQ(tonelock_test::slurp(dir / "kept.csv"), "new\n");
}

// Writes rows until the writer gives up; returns its message.
std::string write_until_failure(OutputFile& out) {
  try {
    for (int row = 0; row < 1'000'000; ++row) out.write(fmt::format("{},{},{}\n", row, row * 3, row % 7));
    out.close();
  } catch (const OutputError& e) {
    return e.what();
  }
  return "";
}

TEST_F(OutputFiles, EveryWayAWriteFailsIsAnErrorNamingTheFile) {
  // A full device: refused as it is opened.
  try {
    OutputFile::open("/dev/full", "trace");
    ADD_FAILURE() << "no error";
  } catch (const OutputError& e) {
    EXPECT_STREQ(e.what(), "cannot write the trace /dev/full: No space left on device");
  }

  // A pipe whose reader has gone.
  const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  auto piped = OutputFile::borrow(ends[1], "", "trace");
  EXPECT_EQ(write_until_failure(piped), "cannot write the trace: Broken pipe");
  ::close(ends[1]);
  std::signal(SIGPIPE, old_pipe);

  // A file size limit: the write that crosses it is short, the next fails;
  // the file keeps only what whole writes left, so it ends with a whole row.
  const auto old_size = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit limit = old_limit;
  limit.rlim_cur = 3 * OutputFile::kBufferBytes / 2;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  auto limited = OutputFile::open(path("limited.csv"), "trace");
  const std::string message = write_until_failure(limited);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_size);
  EXPECT_EQ(message, "cannot write the trace " + path("limited.csv") + ": File too large");
  const std::string kept = tonelock_test::slurp(dir / "limited.csv");
  EXPECT_GE(kept.size(), OutputFile::kBufferBytes);
  EXPECT_LT(kept.size(), limit.rlim_cur);
  EXPECT_EQ(kept.back(), '\n');
  EXPECT_EQ(kept.size(), limited.bytes_written());
}

// A trace cut short ends with one comment line after whole rows; a complete
// one holds nothing but the header and rows.
TEST_F(OutputFiles, ATraceCutShortSaysSoAfterItsLastWholeRow) {
  trace::TickRecord r{1, 1, 2, 1, 656, 5008, 0, 2902, 164};
  {
    auto out = OutputFile::open(path("whole.csv"), "CSV file");
    outputs::CsvWriter csv(out);
    csv.write(r);
    out.close();
  }
  {
    auto out = OutputFile::open(path("cut.csv"), "CSV file");
    outputs::CsvWriter csv(out);
    csv.write(r);
    csv.mark_incomplete("interrupted by SIGINT after tick 1\nof 5");
    out.close();
  }
  const std::string header = std::string(outputs::kCsvHeader) + "\n";
  EXPECT_EQ(tonelock_test::slurp(dir / "whole.csv"), header + "1,1,2,1,656,5008,0,2902,164\n");
  EXPECT_EQ(tonelock_test::slurp(dir / "cut.csv"),
            header + "1,1,2,1,656,5008,0,2902,164\n# incomplete: interrupted by SIGINT after tick 1 of 5\n");
}

}  // namespace
