#include "scenario/command_line.h"

#include <fmt/format.h>

#include "cli/input_error.h"
#include "trace/decimal.h"

namespace scenario {

namespace {
constexpr const char* kDisplayHz = "--expect-display-hz";
constexpr const char* kLockWithin = "--expect-lock-within";

std::optional<double> decimal(std::string_view text) {
  const auto d = trace::parse_decimal(text);
  return d ? std::optional(d->value()) : std::nullopt;
}
}  // namespace

Expectation display_hz_option(const std::string& text, double seconds) {
  const auto bad = [&](const std::string& why) {
    return cli::InputError(fmt::format("{} {}: {}", kDisplayHz, cli::shown(text), why));
  };
  const auto colon = text.find(':'), at = text.find('@');
  if (colon == std::string::npos || at == std::string::npos || at < colon)
    throw bad("expected LOW:HIGH@T (hertz, hertz, seconds), as 4000:4010@1.9");
  const auto low = decimal(std::string_view(text).substr(0, colon));
  const auto high = decimal(std::string_view(text).substr(colon + 1, at - colon - 1));
  const auto when = decimal(std::string_view(text).substr(at + 1));
  if (!low || !high || !when) throw bad("LOW, HIGH and T must be plain non-negative decimals");
  if (*low > *high) throw bad("LOW is above HIGH");
  if (*when >= seconds) throw bad(fmt::format("T is not before the run's end ({:g} s)", seconds));
  return {fmt::format("{} {}", kDisplayHz, text), expect::DisplayHz{*when, {*low, *high}}};
}

Expectation lock_within_option(const std::string& text) {
  const auto ms = decimal(text);
  if (!ms || *ms <= 0)
    throw cli::InputError(fmt::format("{} {}: expected milliseconds above 0, a plain decimal", kLockWithin, cli::shown(text)));
  return {fmt::format("{} {}", kLockWithin, text), expect::LockWithin{*ms, {}}};
}

}  // namespace scenario
