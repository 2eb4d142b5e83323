// What the tests that drive gdb-multiarch in batch mode share: whether it is
// installed, and the check that its output tells the session's story in order.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace tonelock_test {

inline bool have_gdb() { return std::system("command -v gdb-multiarch >/dev/null 2>&1") == 0; }

// Each pattern must match after the previous one's match.
inline void expect_in_order(const std::string& text, const std::vector<std::string>& patterns, const char* what) {
  std::size_t at = 0;
  for (const std::string& pattern : patterns) {
    std::smatch match;
    const std::string rest = text.substr(at);
    ASSERT_TRUE(std::regex_search(rest, match, std::regex(pattern)))
        << "no \"" << pattern << "\" after offset " << at << " of " << what << ":\n" << text;
    at += static_cast<std::size_t>(match.position(0) + match.length(0));
  }
}

}  // namespace tonelock_test
