// What a client of the live page may ask, checked before anything reaches
// the board: the body of each POST under /api/ becomes one command for the
// run controller, or an ApiError with its HTTP status and a one-line message
// (a client is not trusted: unknown fields, wrong types, values out of range
// and bodies that are no JSON object are all refused).
//
//   POST /api/ref     {"hz": 4000, "duty": 0.5} | {"steps": "0:1000,1:~4000"} | {"level": 0}
//                     (and phase, jitter, flip, seed: the reference's fields, control/reference_fields.h)
//   POST /api/pause   {}
//   POST /api/resume  {}
//   POST /api/step    {} or {"ticks": N}, N from 1 to kMaxStepTicks
//   POST /api/speed   {"speed": X} (kMinSpeed to kMaxSpeed) or {"speed": "max"}
//   POST /api/stop    {}  (ends the run)
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "control/commands.h"

namespace vboard::live {

inline constexpr std::uint64_t kMaxStepTicks = 1'000'000;
inline constexpr double kMinSpeed = 0.001, kMaxSpeed = 1000;
// The scope's window, in simulated seconds (a WebSocket client's {"window_s": X}).
inline constexpr double kMinWindow = 0.0002, kMaxWindow = 0.02, kDefaultWindow = 0.004;

class ApiError : public std::runtime_error {
 public:
  ApiError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// The command for POST `path` with `body` (empty: no fields); nothing for a
// path that is no command (the server answers 404). Throws ApiError.
std::optional<control::Command> command_for(std::string_view path, std::string_view body);

// A WebSocket client's message: the scope's window in seconds. Throws ApiError.
double scope_window_from(std::string_view message);

// A JSON number as the reference's fields read it: a plain decimal
// ("1e-06" is "0.000001"), exactly the digits the number printed with.
std::string plain_decimal(std::string_view number);

}  // namespace vboard::live
