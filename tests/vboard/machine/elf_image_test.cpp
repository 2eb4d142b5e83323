// The ELF loader's checks and what it reads of the firmware image; and what
// a machine refuses to place.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "elf_writer.h"
#include "vboard/elf_image.h"
#include "vboard/machine.h"
#include "vboard/stm32f407_board.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class ElfFiles : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / fmt::format("tonelock-vboard-parts-{}", static_cast<long>(::getpid()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(ElfFiles, RejectsWhatTheBoardCannotRun) {
  using vboard_test::words;
  std::ofstream(dir / "text") << "not an image\n";
  vboard_test::write_arm_elf(dir / "x86", {{0x08000000u, words({0x20020000u, 0x08000009u})}}, EM_386);
  vboard_test::write_arm_elf(dir / "ram-only", {{0x20000000u, words({1, 2, 3})}});
  vboard_test::write_arm_elf(dir / "bad-sp", {{0x08000000u, words({0x0u, 0x08000009u})}});
  vboard_test::write_arm_elf(dir / "arm-reset", {{0x08000000u, words({0x20020000u, 0x08000008u})}});
  vboard_test::write_arm_elf(dir / "outside", {{0x60000000u, words({0})}});
  vboard_test::write_arm_elf(dir / "past-flash", {{0x080FFFFCu, words({1, 2})}});
  vboard_test::write_arm_elf(dir / "sp-in-flash", {{0x08000000u, words({0x08000100u, 0x08000009u})}});
  struct Case {
    const char* file;
    const char* message;
  } cases[] = {
      {"missing", "cannot open"},
      {"text", "not an ELF file"},
      {"x86", "not a 32-bit little-endian ARM image"},
      {"ram-only", "no vector table"},
      {"bad-sp", "word 0"},
      {"arm-reset", "word 1"},
      {"outside", "outside flash and RAM"},
      {"past-flash", "outside flash and RAM"},
      {"sp-in-flash", "word 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      const auto image = vboard::ElfImage::load(dir / c.file);
      vboard::Stm32f407Board board;
      vboard::Machine machine(board, image, {});
      ADD_FAILURE() << "accepted";
    } catch (const vboard::BadElf& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
      EXPECT_THAT(e.what(), ::testing::Not(HasSubstr("\n")));
    }
  }
  // The host's own executables are 64-bit.
  EXPECT_THROW(vboard::ElfImage::load("/proc/self/exe"), vboard::BadElf);
}

TEST(FirmwareImage, SymbolsAndSegmentsComeFromTheElf) {
  if (!fs::exists(TONELOCK_FIRMWARE_ELF)) GTEST_SKIP() << "no firmware image at " << TONELOCK_FIRMWARE_ELF;
  const auto image = vboard::ElfImage::load(TONELOCK_FIRMWARE_ELF);
  ASSERT_FALSE(image.segments().empty());
  EXPECT_EQ(image.segments().front().load_address, 0x08000000u);
  for (const auto& s : image.segments()) EXPECT_LT(s.load_address, 0x08100000u) << "loads at reset address";
  for (const char* name : {"K", "dK", "InPat", "ptrTable", "Table", "PortE", "f_VCO"}) {
    SCOPED_TRACE(name);
    const auto sym = image.find(name);
    ASSERT_TRUE(sym.has_value());
    EXPECT_GE(sym->address, 0x20000000u);
  }
  EXPECT_EQ(image.symbol("Table").size, 4096u * 4u);
  const auto tick = image.symbol("TIM5_IRQHandler");
  EXPECT_EQ(tick.address & 1u, 0u);
  EXPECT_EQ(image.function_at(tick.address), "TIM5_IRQHandler");
  EXPECT_EQ(image.function_at(tick.address + 2), "TIM5_IRQHandler+0x2");
  EXPECT_EQ(image.function_at(0x20000000u), "");
}

}  // namespace
