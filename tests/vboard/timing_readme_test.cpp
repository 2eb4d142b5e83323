// The READMEs' tables of loops (the timing README's, the calibration kit's)
// are the tool's own account: each command a README gives before a table,
// run here, prints that table.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "run_tool.h"  // tests/support

namespace {

namespace fs = std::filesystem;

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

class TimingReadme : public ::testing::TestWithParam<const char*> {};

TEST_P(TimingReadme, EachLoopTableIsWhatItsCommandPrints) {
  if (!fs::exists(TONELOCK_FIRMWARE_ELF)) GTEST_SKIP() << "no firmware image at " << TONELOCK_FIRMWARE_ELF;
  if (std::string(TONELOCK_VBOARD_IMAGES).empty()) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  const std::string readme = tonelock_test::slurp(fs::path(TONELOCK_SOURCE_DIR) / GetParam());
  ASSERT_FALSE(readme.empty()) << GetParam();
  const std::string command_start = "```sh\nbuild/host/vboard/tonelock-vboard ";
  const std::string table_start = "<!-- the tool's table follows -->\n", table_end = "<!-- the tool's table ends -->";
  const std::string readme_name = GetParam();
  const tonelock_test::ScratchDir dir("timing-readme-" + readme_name.substr(0, readme_name.find('/')));
  unsigned tables = 0;
  for (std::size_t at = readme.find(table_start); at != std::string::npos; at = readme.find(table_start, at + 1)) {
    const std::size_t command = readme.rfind(command_start, at);
    ASSERT_NE(command, std::string::npos) << "a table without its command before it";
    const std::size_t line_end = readme.find('\n', command + 6);
    std::string args = readme.substr(command + command_start.size(), line_end - command - command_start.size());
    args = replaced(args, "build/firmware/", fs::path(TONELOCK_FIRMWARE_ELF).parent_path().string() + "/");
    args = replaced(args, "build/host/tests/vboard/images/", std::string(TONELOCK_VBOARD_IMAGES) + "/");
    SCOPED_TRACE(args);
    const auto r = tonelock_test::run(dir, fmt::format("{} {}", TONELOCK_VBOARD, args));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t printed = r.out.find("The loops a pass at a time");
    ASSERT_NE(printed, std::string::npos) << r.out;
    const std::size_t end = readme.find(table_end, at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(readme.substr(at + table_start.size(), end - at - table_start.size()), r.out.substr(printed));
    ++tables;
  }
  EXPECT_GE(tables, 1u) << "the README shows no table of loops";
}

INSTANTIATE_TEST_SUITE_P(Readmes, TimingReadme, ::testing::Values("vboard/README.md", "calibrate/README.md"),
                         [](const auto& info) { return std::string(info.param).substr(0, std::string(info.param).find('/')); });

}  // namespace
