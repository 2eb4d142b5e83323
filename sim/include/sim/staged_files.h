// Files that one run writes into a folder as a set (characterise's points,
// summary, datasheet and picture): each is written under its own name in a
// staging folder inside the target and moved into place only when every one
// is whole, so a run that fails part way leaves the folder as it found it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "outputs/output_file.h"

namespace sim {

class StagedFiles {
 public:
  struct File {
    std::string name;  // in the folder: "points.csv"
    std::string what;  // in messages: "points file"
  };
  // Creates dir if missing and a staging folder in it, and opens every file
  // there; a final name that cannot be replaced (a folder in its place) or
  // a folder that cannot be written throws outputs::OutputError naming it,
  // and then nothing of this run is left (not even dir, if it made it).
  StagedFiles(const std::filesystem::path& dir, std::vector<File> files);
  ~StagedFiles();  // removes the staging folder and whatever is still in it
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;

  outputs::OutputFile& operator[](std::size_t i) { return files_[i]; }
  // Where the files are being written (a helper reading them looks here).
  const std::filesystem::path& staging() const { return staging_; }
  // Runs a step of the writing; an outputs::OutputError from it is thrown
  // again naming the file by its final path.
  void write(const std::function<void()>& step) const;
  // Closes the files marked keep and moves them into place; the others are
  // dropped, and their final names removed, so the folder holds one run's
  // set. Throws outputs::OutputError naming a file by its final path; a
  // failed close moves nothing.
  void commit(const std::vector<bool>& keep);

 private:
  std::filesystem::path dir_, staging_;
  std::vector<File> names_;
  std::vector<outputs::OutputFile> files_;
};

}  // namespace sim
