// What the fuzz targets share: the check that an error is one a part
// documents, worded as one line, and a scratch file for parts that read files.
// Values typed from the fuzzer's bytes come from libFuzzer's own
// <fuzzer/FuzzedDataProvider.h>.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace fuzz {

// A property the input broke: printed, then the run aborts so that libFuzzer
// keeps the input as a crash.
[[noreturn]] inline void fail(std::string_view what) {
  std::fprintf(stderr, "fuzz target: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void check(bool holds, std::string_view what) {
  if (!holds) fail(what);
}

namespace detail {

template <typename F>
bool run(F& f) {
  f();
  return true;
}

template <typename Error, typename... Others, typename F>
bool run(F& f) {
  try {
    return run<Others...>(f);
  } catch (const Error& e) {
    const std::string_view message = e.what();
    if (message.empty() || message.find('\n') != std::string_view::npos) {
      fail(std::string("error message is not one line: \"") + e.what() + "\"");
    }
    return false;
  }
}

}  // namespace detail

// Runs f: true when it returns, false when it throws one of Errors with a
// one-line message. Any other exception is a finding: it leaves the target,
// and libFuzzer reports it with the input.
template <typename... Errors, typename F>
bool returns_or_throws(F&& f) {
  return detail::run<Errors...>(f);
}

// A file in a private temporary directory that each input overwrites, for
// the parts that take a path. Removed with its directory at exit.
class ScratchFile {
 public:
  explicit ScratchFile(std::string_view name) {
    std::string dir = (std::filesystem::temp_directory_path() / "tonelock-fuzz-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) fail("cannot make a temporary directory");
    dir_ = dir;
    path_ = dir_ / name;
  }
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::filesystem::path& write(std::span<const std::uint8_t> bytes) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) fail("cannot write the scratch file");
    return path_;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path dir_, path_;
};

}  // namespace fuzz
