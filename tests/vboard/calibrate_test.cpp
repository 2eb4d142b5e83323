// The calibration kit's image on the virtual board: each page of its display
// shows, for its loop, the cycles a pass that the chip model's own account
// of the loop gives (tonelock-vboard --explain-loop, the kit's README
// tables), under each choice the kit is there to settle.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <string>

#include "board/memory_map.h"
#include "vboard/elf_image.h"
#include "vboard/loop_account.h"
#include "vboard/machine.h"
#include "vboard/memory.h"
#include "vboard/stm32f407_board.h"

namespace {

namespace fs = std::filesystem;

TEST(CalibrationImage, EachPageShowsTheModelsCyclesAPass) {
  const fs::path file = fs::path(TONELOCK_FIRMWARE_ELF).parent_path() / "tonelock-calibrate.elf";
  if (!fs::exists(file)) GTEST_SKIP() << "no calibration image at " << file;
  const auto image = vboard::ElfImage::load(file);
  for (const int options : {0, 1, 2, 3}) {
    const bool evicts = (options & 1) == 0, early = (options & 2) == 0;
    SCOPED_TRACE(fmt::format("--not-taken-fetch {} --next-line-fetch {}", evicts ? "evicts" : "keeps",
                             early ? "early" : "on-demand"));
    vboard::Stm32f407Board board;
    vboard::ChipOptions chip;
    chip.not_taken_fetch_evicts = evicts;
    chip.next_line_early = early;
    vboard::Machine machine(board, image, {vboard::Timing::chip, true, chip});
    // The pages as they come, a name and a number each, until every one has
    // shown: a page counts once it stands unchanged for 50 ms (the image
    // writes it a character at a time, far quicker, and shows it a second).
    std::map<std::string, int> pages;
    std::array<std::string, 2> before;
    for (int step = 1; step <= 400 && pages.size() < 6; ++step) {
      const auto result = machine.run(0.05L * step);
      ASSERT_EQ(result.outcome, vboard::Outcome::completed) << result.report;
      const auto lines = board.chip().lcd.shown();
      if (lines == before && lines[1].starts_with("cycles/pass")) pages[lines[0]] = std::stoi(lines[1].substr(11));
      before = lines;
    }
    ASSERT_EQ(pages.size(), 6u) << "pages seen: " << pages.size();

    vboard::Memory code(board.memory_map());
    code.place(image);
    const std::map<std::string, std::string> loops{
        {"refresh wait    ", "cal_refresh_wait_loop"}, {"refresh early   ", "cal_refresh_wait_early_loop"},
        {"delay           ", "cal_delay_loop"},        {"straight 2 lines", "cal_straight_loop"},
        {"two literals    ", "cal_literals_loop"},
    };
    for (const auto& [page, symbol] : loops) {
      SCOPED_TRACE(page);
      ASSERT_TRUE(pages.count(page));
      const auto loop = vboard::find_loop(symbol, image, code, board::memory_map::kFlash.base);
      const auto accounts = vboard::account_for(loop, board, code, chip);
      const auto& model = accounts[evicts ? 0 : 1];
      ASSERT_TRUE(model.cycles);
      EXPECT_EQ(pages[page], static_cast<int>(*model.cycles));
    }
    // An interrupt a pass, which --explain-loop does not follow, worked by
    // hand from the model's rules: str to ISPR0, subs, bne (3), then the
    // entry: the stacking's 12 beside the vector's line (6) and the
    // handler's (6), its first instruction 2 after: 14; bx lr (1); the
    // return: 10, the loop's line asked as the seventh word comes (7 + 6)
    // and its first instruction 2 after: 15.
    EXPECT_EQ(pages["interrupt       "], 3 + 14 + 1 + 15);
  }
}

}  // namespace
