#include "vboard/elf_image.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>

namespace vboard {

namespace {

class ElfHandle {
 public:
  explicit ElfHandle(const std::filesystem::path& file) : name_(file.string()) {
    if (elf_version(EV_CURRENT) == EV_NONE) throw BadElf("libelf is out of date");
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw BadElf(fmt::format("{}: cannot open the file", name_));
    elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
    if (elf_ == nullptr || elf_kind(elf_) != ELF_K_ELF) {
      close();
      throw BadElf(fmt::format("{}: not an ELF file", name_));
    }
  }
  ~ElfHandle() { close(); }
  ElfHandle(const ElfHandle&) = delete;
  ElfHandle& operator=(const ElfHandle&) = delete;
  Elf* get() const { return elf_; }

 private:
  void close() {
    if (elf_ != nullptr) elf_end(elf_);
    if (fd_ >= 0) ::close(fd_);
    elf_ = nullptr;
    fd_ = -1;
  }
  std::string name_;
  int fd_ = -1;
  Elf* elf_ = nullptr;
};

}  // namespace

ElfImage ElfImage::load(const std::filesystem::path& file) {
  ElfImage image;
  image.file_name_ = file.string();
  const std::string& name = image.file_name_;
  ElfHandle handle(file);
  Elf* elf = handle.get();

  GElf_Ehdr ehdr;
  if (gelf_getehdr(elf, &ehdr) == nullptr) throw BadElf(fmt::format("{}: unreadable ELF header", name));
  if (ehdr.e_ident[EI_CLASS] != ELFCLASS32 || ehdr.e_machine != EM_ARM || ehdr.e_ident[EI_DATA] != ELFDATA2LSB)
    throw BadElf(fmt::format("{}: not a 32-bit little-endian ARM image", name));
  if (ehdr.e_type != ET_EXEC) throw BadElf(fmt::format("{}: not a linked executable", name));

  std::size_t count = 0;
  if (elf_getphdrnum(elf, &count) != 0) throw BadElf(fmt::format("{}: unreadable program headers", name));
  std::size_t raw_size = 0;
  const char* raw = elf_rawfile(elf, &raw_size);
  for (std::size_t i = 0; i < count; ++i) {
    GElf_Phdr ph;
    if (gelf_getphdr(elf, static_cast<int>(i), &ph) == nullptr || ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
    if (raw == nullptr || ph.p_offset + ph.p_filesz > raw_size)
      throw BadElf(fmt::format("{}: a program header points past the end of the file", name));
    Segment s;
    // The bytes go where they are at reset; the start-up code copies .data to RAM.
    s.load_address = static_cast<std::uint32_t>(ph.p_paddr);
    s.bytes.assign(raw + ph.p_offset, raw + ph.p_offset + ph.p_filesz);
    image.segments_.push_back(std::move(s));
  }
  if (image.segments_.empty()) throw BadElf(fmt::format("{}: nothing to load", name));

  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr sh;
    if (gelf_getshdr(scn, &sh) == nullptr || sh.sh_type != SHT_SYMTAB || sh.sh_entsize == 0) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (data == nullptr) continue;
    const std::size_t n = sh.sh_size / sh.sh_entsize;
    for (std::size_t i = 0; i < n; ++i) {
      GElf_Sym sym;
      if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr || sym.st_shndx == SHN_UNDEF) continue;
      const int type = GELF_ST_TYPE(sym.st_info);
      if (type == STT_SECTION || type == STT_FILE) continue;
      const char* sym_name = elf_strptr(elf, sh.sh_link, sym.st_name);
      if (sym_name == nullptr || *sym_name == '\0') continue;
      std::uint32_t address = static_cast<std::uint32_t>(sym.st_value);
      if (type == STT_FUNC) {
        address &= ~1u;
        if (sym.st_size > 0)
          image.functions_.push_back(Function{address, static_cast<std::uint32_t>(sym.st_size), sym_name});
      }
      // A global definition wins over a local of the same name.
      auto [it, inserted] = image.symbols_.try_emplace(sym_name, Symbol{address, static_cast<std::uint32_t>(sym.st_size)});
      if (!inserted && GELF_ST_BIND(sym.st_info) == STB_GLOBAL)
        it->second = Symbol{address, static_cast<std::uint32_t>(sym.st_size)};
    }
  }
  std::sort(image.functions_.begin(), image.functions_.end(),
            [](const Function& a, const Function& b) { return a.address < b.address; });
  return image;
}

const ElfImage::Function* ElfImage::function_holding(std::uint32_t address) const {
  auto it = std::upper_bound(functions_.begin(), functions_.end(), address,
                             [](std::uint32_t a, const Function& f) { return a < f.address; });
  while (it != functions_.begin()) {
    --it;
    if (address - it->address < it->size) return &*it;
    if (address - it->address >= 0x100000u) break;  // nothing near holds it
  }
  return nullptr;
}

std::string ElfImage::function_at(std::uint32_t address) const {
  const Function* f = function_holding(address);
  if (f == nullptr) return {};
  return address == f->address ? f->name : fmt::format("{}+0x{:x}", f->name, address - f->address);
}

std::optional<Symbol> ElfImage::function_containing(std::uint32_t address) const {
  const Function* f = function_holding(address);
  if (f == nullptr) return std::nullopt;
  return Symbol{f->address, f->size};
}

std::optional<Symbol> ElfImage::find(const std::string& name) const {
  const auto it = symbols_.find(name);
  if (it == symbols_.end()) return std::nullopt;
  return it->second;
}

Symbol ElfImage::symbol(const std::string& name) const {
  if (auto s = find(name)) return *s;
  throw BadElf(fmt::format("{}: no symbol {}", file_name_, name));
}

}  // namespace vboard
