// A firmware image as the linker wrote it: the bytes to load and the symbols.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vboard {

// The file cannot be run on the board; worded for a one-line error message.
class BadElf : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Segment {
  std::uint32_t load_address = 0;  // where the bytes sit at reset (the physical address)
  std::vector<std::uint8_t> bytes;
};

struct Symbol {
  std::uint32_t address = 0;  // bit 0 cleared for Thumb functions
  std::uint32_t size = 0;
};

class ElfImage {
 public:
  // Throws BadElf for a missing or unreadable file, anything but a 32-bit
  // little-endian ARM executable, or one without loadable contents.
  static ElfImage load(const std::filesystem::path& file);

  const std::vector<Segment>& segments() const { return segments_; }
  std::optional<Symbol> find(const std::string& name) const;
  // Throws BadElf naming the symbol when the image does not define it.
  Symbol symbol(const std::string& name) const;
  const std::string& file_name() const { return file_name_; }
  // "name+0x1c" for the function whose range holds address; empty if none does.
  std::string function_at(std::uint32_t address) const;
  // The function whose range holds address (its start and size).
  std::optional<Symbol> function_containing(std::uint32_t address) const;

 private:
  std::string file_name_;
  std::vector<Segment> segments_;
  std::map<std::string, Symbol> symbols_;
  struct Function {
    std::uint32_t address, size;
    std::string name;
  };
  std::vector<Function> functions_;  // by address
  const Function* function_holding(std::uint32_t address) const;
};

}  // namespace vboard
