// gdb's spelling of the reference: "monitor ref hz 2500 duty 0.25",
// "monitor ref steps 0:1000,0.5:4000", "monitor ref level 1": the fields'
// bare names, each followed by its value.
#pragma once

#include <string_view>

#include "control/reference_fields.h"

namespace control {

inline constexpr std::string_view kMonitorReferenceUsage =
    "ref [hz F [duty D] | steps T1:F1,... | level 0|1] [phase P] [jitter S] [flip P] [seed N]";

// The fields of "hz 2500 duty 0.25" (the words after "ref"); throws
// cli::InputError for a word that is no field, a field given twice or one
// without its value. The values are check_reference's to check.
ReferenceFields monitor_fields(std::string_view arguments);

}  // namespace control
