// The live page's files, built into the program (cmake/embed_files.cmake):
// the page needs nothing from outside at run time.
#pragma once

#include <span>
#include <string_view>

namespace vboard::live {

struct PageFile {
  std::string_view name;  // "index.html"
  std::string_view body;
};

std::span<const PageFile> page_files();

}  // namespace vboard::live
