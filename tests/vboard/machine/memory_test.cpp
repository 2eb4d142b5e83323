// The memories as a board's map lays them out and an image placed in them:
// what the core starts from, what peek and the stack's high-water mark read.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "elf_writer.h"
#include "stand_ins.h"
#include "vboard/elf_image.h"
#include "vboard/memory.h"

namespace {

namespace fs = std::filesystem;
namespace mm = board::memory_map;
using vboard::Memory;
using vboard_test::kOtherMap;
using vboard_test::words;

class Placed : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir);
    // The vector table and a word of code; the rest of flash stays erased.
    vboard_test::write_arm_elf(dir / "image", {{0x08000000u, words({0x30008000u, 0x08000009u, 0xE7FEE7FEu})}});
    image.emplace(vboard::ElfImage::load(dir / "image"));
    vectors = memory.place(*image);
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir = fs::temp_directory_path() / fmt::format("tonelock-vboard-memory-{}", static_cast<long>(::getpid()));
  std::optional<vboard::ElfImage> image;
  Memory memory{kOtherMap};
  Memory::Vectors vectors;
};

TEST_F(Placed, TheCoreStartsFromTheVectorTable) {
  EXPECT_EQ(vectors.sp, 0x30008000u);
  EXPECT_EQ(vectors.pc, 0x08000008u);  // the Thumb bit cleared
  EXPECT_EQ(memory.initial_sp(), 0x30008000u);
  const Memory::Vectors again = memory.reset_vectors();
  EXPECT_EQ(again.sp, vectors.sp);
  EXPECT_EQ(again.pc, vectors.pc);
}

TEST_F(Placed, PeekReadsWholeAccessesInsideOneMemory) {
  struct Case {
    const char* what;
    vboard::Address address;
    unsigned size;
    std::optional<std::uint32_t> value;
  } cases[] = {
      {"the vector table", 0x08000000u, 4, 0x30008000u},
      {"a halfword of it", 0x08000002u, 2, 0x3000u},
      {"a byte of it", 0x08000003u, 1, 0x30u},
      {"the same through the boot alias", 0x00000004u, 4, 0x08000009u},
      {"erased flash", 0x08000100u, 4, 0xFFFFFFFFu},
      {"RAM before the firmware writes it", 0x30000000u, 4, 0xA5A5A5A5u},
      {"the last word of RAM", 0x30007FFCu, 4, 0xA5A5A5A5u},
      {"a word astride the end of RAM", 0x30007FFEu, 4, std::nullopt},
      {"a word astride the end of flash", 0x0803FFFEu, 4, std::nullopt},
      {"three bytes", 0x30000000u, 3, std::nullopt},
      {"a peripheral window", 0x50000000u, 4, std::nullopt},
      {"nothing", 0x60000000u, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(memory.peek(c.address, c.size), c.value);
  }
}

TEST_F(Placed, FlashWordsComeOnlyFromFlash) {
  EXPECT_EQ(memory.flash_word(0x08000004u), 0x08000009u);
  EXPECT_EQ(memory.flash_word(0x00000004u), 0x08000009u);
  EXPECT_EQ(memory.flash_word(0x30000000u), std::nullopt);
  EXPECT_EQ(memory.flash_word(0x50000000u), std::nullopt);
  EXPECT_TRUE(memory.in_memory(0x30000000u, 0x8000u));
  EXPECT_FALSE(memory.in_memory(0x30000000u, 0x8001u));
  EXPECT_FALSE(memory.in_memory(0x50000000u, 4));
}

TEST_F(Placed, TheStackHighWaterIsTheDeepestByteNoLongerTheFill) {
  const auto write = [&](vboard::Address at) { *memory.area(at, 1)->bytes(at) = 0; };
  EXPECT_EQ(memory.stack_high_water(), 0u);
  write(0x30008000u - 1);
  EXPECT_EQ(memory.stack_high_water(), 1u);
  write(0x30008000u - 300);
  write(0x30008000u - 10);
  EXPECT_EQ(memory.stack_high_water(), 300u);
}

// With the end of .bss in the image, what lies below it is no stack.
TEST(StackHighWater, StopsAtTheEndOfTheImagesData) {
  const fs::path file = fs::path(TONELOCK_VBOARD_IMAGES) / "debug.elf";
  if (!fs::exists(file)) GTEST_SKIP() << "test images need arm-none-eabi-as and -ld";
  const auto image = vboard::ElfImage::load(file);
  Memory memory(mm::kRegions);
  memory.place(image);
  const vboard::Address end_of_bss = image.symbol("_ebss").address;
  *memory.area(end_of_bss - 4, 1)->bytes(end_of_bss - 4) = 0;
  EXPECT_EQ(memory.stack_high_water(), 0u);
  *memory.area(memory.initial_sp() - 8, 1)->bytes(memory.initial_sp() - 8) = 0;
  EXPECT_EQ(memory.stack_high_water(), 8u);
}

TEST(MemoryMap, ABootAliasMustShowAllOfFlash) {
  std::vector<mm::Region> map = kOtherMap;
  map[1].size /= 2;
  EXPECT_THROW(Memory{map}, std::logic_error);
}

}  // namespace
