// Writes minimal 32-bit ARM executables for tests of the loader's checks.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace vboard_test {

struct LoadSegment {
  std::uint32_t address;
  std::vector<std::uint8_t> bytes;
};

// No section headers, so no symbols: enough to reach every check before the symbol lookup.
inline void write_arm_elf(const std::filesystem::path& file, const std::vector<LoadSegment>& segments,
                          std::uint16_t machine = EM_ARM) {
  Elf32_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS32;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_EXEC;
  eh.e_machine = machine;
  eh.e_version = EV_CURRENT;
  eh.e_phoff = sizeof(Elf32_Ehdr);
  eh.e_ehsize = sizeof(Elf32_Ehdr);
  eh.e_phentsize = sizeof(Elf32_Phdr);
  eh.e_phnum = static_cast<Elf32_Half>(segments.size());
  std::vector<Elf32_Phdr> ph(segments.size());
  std::uint32_t offset = sizeof(Elf32_Ehdr) + static_cast<std::uint32_t>(segments.size() * sizeof(Elf32_Phdr));
  for (std::size_t i = 0; i < segments.size(); ++i) {
    ph[i].p_type = PT_LOAD;
    ph[i].p_offset = offset;
    ph[i].p_vaddr = ph[i].p_paddr = segments[i].address;
    ph[i].p_filesz = ph[i].p_memsz = static_cast<std::uint32_t>(segments[i].bytes.size());
    ph[i].p_flags = PF_R | PF_X;
    ph[i].p_align = 4;
    offset += ph[i].p_filesz;
  }
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&eh), sizeof eh);
  out.write(reinterpret_cast<const char*>(ph.data()), static_cast<std::streamsize>(ph.size() * sizeof(Elf32_Phdr)));
  for (const auto& s : segments)
    out.write(reinterpret_cast<const char*>(s.bytes.data()), static_cast<std::streamsize>(s.bytes.size()));
}

inline std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> values) {
  std::vector<std::uint8_t> b;
  for (const std::uint32_t v : values)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}

}  // namespace vboard_test
