// The --ref-bits reader, which both tools read level by level as the ticks
// need them.
//
// Input: one byte of set-up, then the file's content.
//   set-up  bits 0-5: the content is written that many times and once more,
//           so that reads cross the reader's 64 KiB blocks anywhere
//           (inputs are at most a few KB); bits 6-7: how many levels the
//           count ahead of a run asks for (all, 1, the half, one more than
//           the file holds).
// The reader gives exactly the file's '0' and '1' characters in order,
// skipping whitespace, and stops at the first other byte with a cli::InputError
// that names its offset; counting ahead gives as many levels, up to what is
// asked for.
#include <cli/input_error.h>
#include <trace/reference.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

bool whitespace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::ScratchFile file("levels.txt");
  if (size == 0) return 0;
  const unsigned copies = (data[0] & 0x3Fu) + 1, ask = data[0] >> 6;
  const std::string once(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string content;
  for (unsigned i = 0; i < copies; ++i) content += once;

  // What the reader must give: the levels before the first bad byte.
  std::vector<bool> levels;
  std::optional<std::size_t> bad_at;
  for (std::size_t i = 0; i < content.size(); ++i) {
    const char c = content[i];
    if (c == '0' || c == '1') {
      levels.push_back(c == '1');
    } else if (!whitespace(c)) {
      bad_at = i;
      break;
    }
  }

  const auto& path = file.write(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
  trace::RefBits bits(path);
  fuzz::check(bits.regular_file(), "a regular file not seen as one");
  std::size_t given = 0;
  bool ended = true;
  try {
    while (const auto level = bits.next()) {
      fuzz::check(given < levels.size() && *level == levels[given], "a level that is not the file's");
      ++given;
    }
  } catch (const cli::InputError& e) {
    ended = false;
    const std::string message = e.what();
    fuzz::check(message.find('\n') == std::string::npos, "an error of more than one line");
    fuzz::check(bad_at && message.find("byte " + std::to_string(*bad_at) + " is ") != std::string::npos,
                "the error names another byte");
  }
  fuzz::check(given == levels.size(), "levels lost or made up");
  fuzz::check(bits.levels() == given, "the count of levels given is wrong");
  fuzz::check(ended == !bad_at, ended ? "a bad byte passed" : "a good file refused");

  const std::optional<std::uint64_t> enough = ask == 0   ? std::nullopt
                                              : ask == 1 ? std::optional<std::uint64_t>(1)
                                              : ask == 2 ? std::optional<std::uint64_t>(levels.size() / 2)
                                                         : std::optional<std::uint64_t>(levels.size() + 1);
  std::optional<std::uint64_t> counted;
  const bool counted_all = fuzz::returns_or_throws<cli::InputError>([&] { counted = trace::count_ref_bits(path, enough); });
  // The count stops at what it was asked for; only the bytes it reads can fail it.
  const std::uint64_t wanted = enough ? std::min<std::uint64_t>(*enough, levels.size()) : levels.size();
  if (counted_all) {
    fuzz::check(counted.has_value() && *counted == wanted, "counted ahead, the file holds another number of levels");
  } else {
    fuzz::check(bad_at.has_value() && (!enough || *enough > levels.size()), "counting ahead read past what it needed");
  }
  return 0;
}
