// Scenario files: any text is taken or refused with a one-line
// cli::InputError that starts with the file's name (every mistake says
// where it is). What is taken keeps the rules the runs rely on: a length
// above 0, a timeline strictly ascending inside it, every time an
// expectation looks at inside the run, and names that are unique.
#include <cli/input_error.h>
#include <scenario/scenario_file.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  scenario::Scenario s;
  try {
    s = scenario::parse_scenario(text, "f.yaml");
  } catch (const cli::InputError& e) {
    const std::string_view message = e.what();
    fuzz::check(message.find('\n') == std::string_view::npos, "an error message of more than one line");
    fuzz::check(message.starts_with("f.yaml"), "an error message that does not say where");
    return 0;
  }
  fuzz::check(s.seconds > 0, "a run of no length");
  for (std::size_t i = 0; i < s.timeline.size(); ++i) {
    fuzz::check(s.timeline[i].at >= 0 && s.timeline[i].at < s.seconds, "a change outside the run");
    fuzz::check(i == 0 || s.timeline[i].at > s.timeline[i - 1].at, "a timeline out of order");
  }
  std::set<std::string> names;
  for (const scenario::Expectation& e : s.expectations) {
    fuzz::check(!e.name.empty() && names.insert(e.name).second, "an empty or repeated name");
    std::visit(
        [&](const auto& k) {
          if constexpr (requires { k.at + 0.0; }) fuzz::check(k.at >= 0 && k.at < s.seconds, "a time outside the run");
          if constexpr (requires { k.window; })
            fuzz::check(k.window.from >= 0 && (!k.window.to || (*k.window.to > k.window.from && *k.window.to <= s.seconds)),
                        "a window outside the run");
        },
        e.kind);
  }
  return 0;
}
