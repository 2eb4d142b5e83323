#include "sim/staged_files.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace sim {

namespace fs = std::filesystem;

namespace {
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}
}  // namespace

StagedFiles::StagedFiles(const fs::path& dir, std::vector<File> files) : dir_(dir), names_(std::move(files)) {
  std::error_code error;
  const bool existed = fs::exists(dir, error);
  fs::create_directories(dir, error);
  if (error || !fs::is_directory(dir))
    throw outputs::OutputError(fmt::format("--out {}: cannot create the directory", dir.string()));
  const auto give_up = [&](const std::string& message) {
    if (!existed) fs::remove(dir, error);  // nothing of this run is left behind
    throw outputs::OutputError(message);
  };
  for (const File& f : names_)
    if (fs::is_directory(dir / f.name, error))
      give_up(fmt::format("cannot write the {} {}: {}", f.what, (dir / f.name).string(), std::strerror(EISDIR)));
  std::string pattern = (dir / ".characterise-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    give_up(fmt::format("cannot write the {} {}: {}", names_.front().what, (dir / names_.front().name).string(),
                        std::strerror(errno)));
  staging_ = pattern;
  outputs::OutputRequests requests;
  for (const File& f : names_) requests.list.push_back({"--out", (staging_ / f.name).string(), f.what});
  try {
    write([&] { files_ = outputs::open_outputs(requests); });
  } catch (const outputs::OutputError& e) {
    fs::remove_all(staging_, error);
    give_up(e.what());
  }
}

StagedFiles::~StagedFiles() {
  for (outputs::OutputFile& f : files_) f.discard();
  std::error_code error;
  if (!staging_.empty()) fs::remove_all(staging_, error);
}

void StagedFiles::write(const std::function<void()>& step) const {
  try {
    step();
  } catch (const outputs::OutputError& e) {
    throw outputs::OutputError(replace_all(e.what(), (staging_ / "").string(), (dir_ / "").string()));
  }
}

void StagedFiles::commit(const std::vector<bool>& keep) {
  write([&] {
    for (std::size_t i = 0; i < files_.size(); ++i)
      if (keep[i]) files_[i].close();
  });
  for (std::size_t i = 0; i < files_.size(); ++i) {
    std::error_code error;
    const fs::path final_path = dir_ / names_[i].name;
    if (keep[i])
      fs::rename(staging_ / names_[i].name, final_path, error);
    else
      fs::remove(final_path, error);
    if (error)
      throw outputs::OutputError(
          fmt::format("cannot write the {} {}: {}", names_[i].what, final_path.string(), error.message()));
  }
}

}  // namespace sim
