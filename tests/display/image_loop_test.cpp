// The counted busy waits survive the target's optimisation: in the image the
// firmware preset builds, each pass of delay's loop and of main's readout
// wait loads the volatile counter and stores it back. Read from the image's
// disassembly; skipped when the image or the disassembler is not there.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

struct Instruction {
  std::uint64_t address;
  std::string mnemonic, operands;
};

using Disassembly = std::map<std::string, std::vector<Instruction>>;  // function name -> code

Disassembly disassemble(const std::string& objdump, const std::string& elf) {
  Disassembly out;
  const std::string command = "'" + objdump + "' -d -C --no-show-raw-insn '" + elf + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  static const std::regex function(R"(^[0-9a-f]+ <(.+)>:$)");
  static const std::regex instruction(R"(^\s+([0-9a-f]+):\s+(\S+)\s*([^;@]*))");
  std::vector<Instruction>* current = nullptr;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe.get())) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::smatch m;
    if (std::regex_match(line, m, function)) {
      current = &out[m[1]];
    } else if (current && std::regex_search(line, m, instruction)) {
      std::string operands = m[3];
      while (!operands.empty() && std::isspace(static_cast<unsigned char>(operands.back()))) operands.pop_back();
      current->push_back({std::stoull(m[1], nullptr, 16), m[2], operands});
    }
  }
  return out;
}

// Loops: backward branches inside the function, as [first, last] instruction indices.
std::vector<std::pair<std::size_t, std::size_t>> loops(const std::vector<Instruction>& code) {
  static const std::regex branch(R"(^b(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?(\.n|\.w)?$)");
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (!std::regex_match(code[i].mnemonic, branch)) continue;
    const std::uint64_t target = std::stoull(code[i].operands, nullptr, 16);
    for (std::size_t j = 0; j <= i; ++j)
      if (code[j].address == target) out.emplace_back(j, i);
  }
  return out;
}

// The memory operand of every word load and store in the loop body; a slot
// both loaded and stored is the counter kept in memory.
bool loads_and_stores_one_slot(const std::vector<Instruction>& code, std::pair<std::size_t, std::size_t> loop) {
  static const std::regex slot(R"(\[[^\]]+\])");
  std::map<std::string, unsigned> seen;  // bit 0 loaded, bit 1 stored
  for (std::size_t i = loop.first; i <= loop.second; ++i) {
    const auto& in = code[i];
    std::smatch m;
    if (!std::regex_search(in.operands, m, slot)) continue;
    if (in.mnemonic == "ldr" || in.mnemonic == "ldr.w") seen[m[0]] |= 1u;
    if (in.mnemonic == "str" || in.mnemonic == "str.w") seen[m[0]] |= 2u;
  }
  for (const auto& [operand, how] : seen)
    if (how == 3u) return true;
  return false;
}

std::string listing(const std::vector<Instruction>& code, std::pair<std::size_t, std::size_t> loop) {
  std::string s;
  for (std::size_t i = loop.first; i <= loop.second; ++i)
    s += "  " + std::to_string(code[i].address) + ": " + code[i].mnemonic + " " + code[i].operands + "\n";
  return s;
}

class ImageLoops : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string objdump = TONELOCK_ARM_OBJDUMP;
    if (objdump.empty()) GTEST_SKIP() << "arm-none-eabi-objdump not found";
    if (!std::filesystem::exists(TONELOCK_FIRMWARE_ELF)) GTEST_SKIP() << TONELOCK_FIRMWARE_ELF << " not built";
    code_ = disassemble(objdump, TONELOCK_FIRMWARE_ELF);
    ASSERT_FALSE(code_.empty()) << "no disassembly of " << TONELOCK_FIRMWARE_ELF;
  }
  const std::vector<Instruction>* function(const std::string& prefix) const {
    for (const auto& [name, code] : code_)
      if (name.rfind(prefix, 0) == 0) return &code;
    return nullptr;
  }
  Disassembly code_;
};

TEST_F(ImageLoops, DelayLoadsAndStoresItsCounterEveryPass) {
  const auto* code = function("delay(");
  ASSERT_NE(code, nullptr) << "no delay in the image";
  const auto found = loops(*code);
  ASSERT_FALSE(found.empty()) << "delay has no loop";
  for (const auto& loop : found) EXPECT_TRUE(loads_and_stores_one_slot(*code, loop)) << listing(*code, loop);
}

TEST_F(ImageLoops, MainsReadoutWaitLoadsAndStoresItsCounterEveryPass) {
  const auto* code = function("main");
  ASSERT_NE(code, nullptr) << "no main in the image";
  bool limit = false;  // the loop's bound, 4,999,999, from the literal pool
  for (const auto& in : *code) limit = limit || (in.mnemonic == ".word" && in.operands.rfind("0x004c4b3f", 0) == 0);
  EXPECT_TRUE(limit) << "main does not hold the wait's bound 4999999";
  bool counted = false;
  for (const auto& loop : loops(*code)) counted = counted || loads_and_stores_one_slot(*code, loop);
  EXPECT_TRUE(counted) << "no loop in main keeps its counter in memory";
}

}  // namespace
