// A mistake in what the user gave (an option's value, a file of levels, a
// field of a request), and the user's text as a one-line message shows it.
// Every library that checks user input throws this; the tools report it in
// one line with status 2 (kBadInput).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace cli {

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The user's text as a one-line message shows it: as it is when every byte
// is printable ASCII, else quoted with C escapes ("0:1\n").
std::string shown(std::string_view text);
// A whole message with its control characters written as C escapes, for the
// tools' last look at what they print (text from an ELF file, a path).
std::string one_line(std::string_view message);

}  // namespace cli
