// The virtual board's ELF loader fed corrupt, truncated and odd images.
//
// The input is the file. Loading either gives an image or throws BadElf with
// a one-line message; an image answers every question about its symbols and
// functions (a missing symbol is BadElf too) without reading out of bounds.
#include <vboard/elf_image.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "fuzz_support.h"

namespace {

// The symbols the virtual board looks for, and one no image has.
constexpr const char* kWatched[] = {"K", "dK", "InPat", "ptrTable", "Table", "PortE", "f_VCO", "Reset_Handler",
                                    "no such symbol"};

void ask(const vboard::ElfImage& image) {
  for (const vboard::Segment& s : image.segments()) {
    fuzz::check(!s.bytes.empty(), "a loaded segment has no bytes");
    image.function_at(s.load_address);
    image.function_at(s.load_address + static_cast<std::uint32_t>(s.bytes.size()) - 1);
  }
  for (const char* name : kWatched) {
    const std::optional<vboard::Symbol> found = image.find(name);
    std::optional<vboard::Symbol> named;
    fuzz::returns_or_throws<vboard::BadElf>([&] { named = image.symbol(name); });
    fuzz::check(found.has_value() == named.has_value(), "find and symbol disagree");
    if (found) {
      // Around and inside the symbol, and across the ends of the address space.
      for (const std::uint32_t offset : {0u, 1u, found->size / 2, found->size - 1, found->size, 0xFFFFFFFFu}) {
        image.function_at(found->address + offset);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::ScratchFile file("image.elf");
  const auto& path = file.write(std::span(data, size));
  std::optional<vboard::ElfImage> image;
  if (fuzz::returns_or_throws<vboard::BadElf>([&] { image.emplace(vboard::ElfImage::load(path)); })) {
    fuzz::check(!image->segments().empty(), "an image loaded with nothing to load");
    fuzz::check(image->file_name() == path.string(), "the image forgot its file name");
    ask(*image);
  }
  return 0;
}
