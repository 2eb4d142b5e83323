// What a number must look like wherever a user types one (an option's value,
// a field of a request): a whole number is plain decimal digits (no "-1",
// "010" or "0x10"), a number with a fraction is finite. Each check returns
// what is wrong in one line, or "" when nothing is; an empty text is left to
// the caller, which knows whether it may be empty.
#pragma once

#include <string>

namespace cli {

// A whole number that fits 64 bits (signed when negative_allowed).
std::string whole_number_problem(const std::string& text, bool negative_allowed);
// A finite number, in any form strtod reads.
std::string finite_number_problem(const std::string& text);

}  // namespace cli
