// The linked image as a programmer would flash it: vector table, initialised
// data, RAM reservations, size, and what of the run-time library it carries.
#include <fcntl.h>
#include <gelf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Section {
  std::uint32_t address = 0, load_address = 0, size = 0;
  std::vector<std::uint8_t> bytes;  // empty for NOBITS
};

// The sections and symbols of an ELF file, read once.
class Image {
 public:
  explicit Image(const std::string& path) {
    elf_version(EV_CURRENT);
    fd_ = ::open(path.c_str(), O_RDONLY);
    if (fd_ < 0) return;
    elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
    if (elf_ == nullptr || elf_kind(elf_) != ELF_K_ELF) return;
    GElf_Ehdr header;
    gelf_getehdr(elf_, &header);
    entry_ = static_cast<std::uint32_t>(header.e_entry);
    std::size_t names = 0;
    elf_getshdrstrndx(elf_, &names);
    for (Elf_Scn* scn = elf_nextscn(elf_, nullptr); scn != nullptr; scn = elf_nextscn(elf_, scn)) {
      GElf_Shdr sh;
      gelf_getshdr(scn, &sh);
      if (sh.sh_type == SHT_SYMTAB) read_symbols(scn, sh);
      Section s{static_cast<std::uint32_t>(sh.sh_addr), static_cast<std::uint32_t>(sh.sh_addr),
                static_cast<std::uint32_t>(sh.sh_size), {}};
      if (sh.sh_type != SHT_NOBITS) {
        if (Elf_Data* d = elf_getdata(scn, nullptr); d != nullptr && d->d_buf != nullptr) {
          const auto* p = static_cast<const std::uint8_t*>(d->d_buf);
          s.bytes.assign(p, p + d->d_size);
        }
      }
      sections_[elf_strptr(elf_, names, sh.sh_name)] = std::move(s);
    }
    read_load_addresses();
  }
  ~Image() {
    if (elf_ != nullptr) elf_end(elf_);
    if (fd_ >= 0) ::close(fd_);
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  bool ok() const { return !sections_.empty(); }
  std::uint32_t entry() const { return entry_; }
  const Section* section(const std::string& name) const {
    const auto it = sections_.find(name);
    return it == sections_.end() ? nullptr : &it->second;
  }
  std::optional<std::uint32_t> symbol(const std::string& name) const {
    const auto it = symbols_.find(name);
    return it == symbols_.end() ? std::nullopt : std::optional(it->second);
  }
  const std::map<std::string, std::uint32_t>& symbols() const { return symbols_; }
  std::uint32_t word(const Section& s, std::uint32_t address) const {
    std::uint32_t w = 0;
    std::memcpy(&w, s.bytes.data() + (address - s.address), 4);
    return w;
  }

 private:
  void read_symbols(Elf_Scn* scn, const GElf_Shdr& sh) {
    Elf_Data* data = elf_getdata(scn, nullptr);
    for (std::size_t i = 0; i < sh.sh_size / sh.sh_entsize; ++i) {
      GElf_Sym sym;
      gelf_getsym(data, static_cast<int>(i), &sym);
      if (const char* name = elf_strptr(elf_, sh.sh_link, sym.st_name); name != nullptr && *name != '\0')
        symbols_[name] = static_cast<std::uint32_t>(sym.st_value);
    }
  }
  // Load addresses of sections that run elsewhere (.data) come from the program headers.
  void read_load_addresses() {
    std::size_t count = 0;
    elf_getphdrnum(elf_, &count);
    for (std::size_t i = 0; i < count; ++i) {
      GElf_Phdr ph;
      gelf_getphdr(elf_, static_cast<int>(i), &ph);
      if (ph.p_type != PT_LOAD) continue;
      for (auto& [name, s] : sections_) {
        if (s.size != 0 && s.address >= ph.p_vaddr && s.address < ph.p_vaddr + ph.p_memsz && ph.p_vaddr != ph.p_paddr)
          s.load_address = static_cast<std::uint32_t>(ph.p_paddr + (s.address - ph.p_vaddr));
      }
    }
  }

  int fd_ = -1;
  Elf* elf_ = nullptr;
  std::uint32_t entry_ = 0;
  std::map<std::string, Section> sections_;
  std::map<std::string, std::uint32_t> symbols_;
};

class FirmwareImage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::filesystem::exists(TONELOCK_FIRMWARE_ELF)) image = new Image(TONELOCK_FIRMWARE_ELF);
  }
  static void TearDownTestSuite() {
    delete image;
    image = nullptr;
  }
  void SetUp() override {
    if (image == nullptr) GTEST_SKIP() << TONELOCK_FIRMWARE_ELF << " not built (cmake --build --preset firmware)";
    ASSERT_TRUE(image->ok()) << TONELOCK_FIRMWARE_ELF << " is not a readable ELF file";
  }
  std::uint32_t symbol(const std::string& name) const {
    const auto v = image->symbol(name);
    EXPECT_TRUE(v.has_value()) << "no symbol " << name;
    return v.value_or(0);
  }
  static Image* image;
};
Image* FirmwareImage::image = nullptr;

TEST_F(FirmwareImage, VectorTableLeadsWhereItShould) {
  const Section* vectors = image->section(".isr_vector");
  ASSERT_NE(vectors, nullptr);
  ASSERT_EQ(vectors->address, 0x08000000u);
  ASSERT_EQ(vectors->size, 98u * 4);
  EXPECT_EQ(symbol("g_pfnVectors"), 0x08000000u);
  const auto word = [&](unsigned n) { return image->word(*vectors, 0x08000000u + 4 * n); };

  EXPECT_EQ(word(0), 0x20020000u);
  const std::map<unsigned, const char*> core = {{1, "Reset_Handler"},     {2, "NMI_Handler"},
                                                {3, "HardFault_Handler"}, {4, "MemManage_Handler"},
                                                {5, "BusFault_Handler"},  {6, "UsageFault_Handler"},
                                                {11, "SVC_Handler"},      {12, "DebugMon_Handler"},
                                                {14, "PendSV_Handler"},   {15, "SysTick_Handler"}};
  for (const auto& [n, name] : core) EXPECT_EQ(word(n), symbol(name) | 1u) << "word " << n << " " << name;
  EXPECT_EQ(word(66), symbol("TIM5_IRQHandler") | 1u);
  EXPECT_NE(symbol("TIM5_IRQHandler"), symbol("Default_Handler"));
  for (const unsigned n : {7u, 8u, 9u, 10u, 13u, 95u}) EXPECT_EQ(word(n), 0u) << "word " << n;
  const std::uint32_t fallback = symbol("Default_Handler") | 1u;
  for (unsigned n = 16; n < 98; ++n) {
    if (n == 66 || n == 95) continue;
    EXPECT_EQ(word(n), fallback) << "word " << n;
  }
  EXPECT_EQ(image->entry(), symbol("Reset_Handler") | 1u);
}

TEST_F(FirmwareImage, InitialisedDataHoldsTheStartValues) {
  const Section* data = image->section(".data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->address, 0x20000000u);
  EXPECT_EQ(data->size, 8u);
  EXPECT_EQ(image->word(*data, symbol("K")), 655u);
  EXPECT_EQ(image->word(*data, symbol("SystemCoreClock")), 16'000'000u);
  // Its image sits in flash right after the run-time library's tables.
  const Section* fini = image->section(".fini_array");
  ASSERT_NE(fini, nullptr);
  EXPECT_EQ(symbol("_sidata"), fini->address + fini->size);
  EXPECT_EQ(data->load_address, symbol("_sidata"));
}

TEST_F(FirmwareImage, RamHoldsDataZeroedDataAndTheReservation) {
  const Section* bss = image->section(".bss");
  const Section* reserve = image->section("._user_heap_stack");
  ASSERT_NE(bss, nullptr);
  ASSERT_NE(reserve, nullptr);
  EXPECT_EQ(bss->size, 16'432u);  // the loop state (Table alone is 16,384) and the library's two words
  EXPECT_EQ(symbol("_sbss"), bss->address);
  EXPECT_EQ(symbol("_ebss"), bss->address + bss->size);
  EXPECT_LE(symbol("Table") + 4096 * 4, symbol("_ebss"));
  EXPECT_EQ(reserve->size, 0x200u + 0x400u);
  EXPECT_EQ(symbol("_estack"), 0x20020000u);
  EXPECT_LE(reserve->address + reserve->size, 0x20020000u);
}

// Nothing is allocated and nothing unwinds: neither the allocator and its
// heap growth nor the C++ exception and type-information support may be
// linked. The heap reservation stays in the memory layout, unused.
TEST_F(FirmwareImage, LinksNoAllocatorOrExceptionRuntime) {
  const std::vector<std::string> names = {"malloc", "_malloc_r", "free", "_free_r", "_sbrk", "_sbrk_r", "_Znwj", "_Znaj"};
  const std::vector<std::string> prefixes = {"__cxa_", "__gxx_personality", "_Unwind_", "__aeabi_unwind"};
  std::vector<std::string> linked;
  for (const auto& [name, address] : image->symbols()) {
    const bool named = std::find(names.begin(), names.end(), name) != names.end();
    const bool prefixed = std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return name.starts_with(p); });
    if (named || prefixed) linked.push_back(name);
  }
  EXPECT_THAT(linked, ::testing::IsEmpty());
  EXPECT_EQ(symbol("_Min_Heap_Size"), 0x200u);
}

TEST_F(FirmwareImage, FitsTheFlashBudget) {
  std::uint32_t flash_bytes = 0;
  for (const char* name : {".isr_vector", ".text", ".rodata", ".ARM", ".preinit_array", ".init_array",
                           ".fini_array", ".data"}) {
    if (const Section* s = image->section(name)) flash_bytes += s->size;
  }
  EXPECT_LE(flash_bytes, 13'736u);
  const auto bin = std::filesystem::path(TONELOCK_FIRMWARE_ELF).replace_extension(".bin");
  ASSERT_TRUE(std::filesystem::exists(bin));
  EXPECT_EQ(std::filesystem::file_size(bin), flash_bytes);
  for (const char* name : {".init_array", ".fini_array"}) {
    const Section* s = image->section(name);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(s->size, 4u) << name;
  }
}

}  // namespace
