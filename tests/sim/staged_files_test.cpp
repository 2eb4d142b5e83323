// characterise's files as one set: staged under temporary names, moved into
// place only when all are whole, so a run that fails leaves the folder as it
// found it and names the file it could not write by its own name.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "run_tool.h"
#include "sim/staged_files.h"

namespace {

namespace fs = std::filesystem;
using sim::StagedFiles;

class Staged : public ::testing::Test {
 protected:
  tonelock_test::ScratchDir scratch{"staged"};
  fs::path dir = scratch / "sheet";
  std::vector<StagedFiles::File> names{{"a.csv", "points file"}, {"b.md", "datasheet"}, {"c.png", "picture"}};

  void earlier_run() {
    fs::create_directories(dir);
    for (const auto& f : names) std::ofstream(dir / f.name) << "earlier " << f.name;
  }
  std::vector<std::string> listing() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Staged, CommitReplacesTheSetAndDropsWhatTheRunDidNotMake) {
  earlier_run();
  {
    StagedFiles out(dir, names);
    out.write([&] {
      out[0].write("new a");
      out[1].write("new b");
    });
    // Nothing moves before the commit.
    EXPECT_EQ(tonelock_test::slurp(dir / "a.csv"), "earlier a.csv");
    out.commit({true, true, false});
  }
  EXPECT_EQ(tonelock_test::slurp(dir / "a.csv"), "new a");
  EXPECT_EQ(tonelock_test::slurp(dir / "b.md"), "new b");
  EXPECT_EQ(listing(), (std::vector<std::string>{"a.csv", "b.md"}));  // the earlier picture is not left beside them
}

// A write that fails part way (here against a file size limit) is reported
// with the file's final name, and the earlier files stay as they were.
TEST_F(Staged, AFailedWriteLeavesTheEarlierFilesWholeAndNamesTheFile) {
  earlier_run();
  std::string message;
  {
    StagedFiles out(dir, names);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    try {
      out.write([&] {
        out[1].write("fits");
        out[0].write(std::string(4096, 'x'));
        out.commit({true, true, true});
      });
    } catch (const outputs::OutputError& e) {
      message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
  }
  EXPECT_EQ(message, "cannot write the points file " + (dir / "a.csv").string() + ": File too large");
  for (const auto& f : names) EXPECT_EQ(tonelock_test::slurp(dir / f.name), "earlier " + f.name);
  EXPECT_EQ(listing(), (std::vector<std::string>{"a.csv", "b.md", "c.png"}));  // nothing staged is left
}

TEST_F(Staged, AFolderInPlaceOfAFileIsRefusedBeforeAnythingIsWritten) {
  fs::create_directories(dir / "c.png");
  try {
    StagedFiles out(dir, names);
    ADD_FAILURE() << "a folder at c.png was accepted";
  } catch (const outputs::OutputError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write the picture " + (dir / "c.png").string() + ": Is a directory");
  }
  EXPECT_EQ(listing(), (std::vector<std::string>{"c.png"}));
}

}  // namespace
