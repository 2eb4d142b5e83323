#include "tick_levels.h"

#include <memory>

#include "sim/measure.h"
#include "trace/reference_signal.h"

namespace sim {

std::function<bool()> tick_levels(const control::ReferenceOptions& reference, std::uint64_t ticks) {
  if (reference.per_tick()) {
    auto levels = std::make_shared<trace::RefBits>(reference.open_levels(ticks));
    return [levels, file = reference.bits_file(), ticks] {
      const auto level = levels->next();
      if (!level) throw control::too_few_levels(file, levels->levels(), ticks);
      return *level;
    };
  }
  const control::Reference r = reference.reference();
  if (!r.wave) return [level = r.level] { return level; };
  return trace::make_tick_source(*r.wave);
}

std::vector<std::string> reference_warnings(const control::ReferenceOptions& reference) {
  if (reference.per_tick()) return {};
  const control::Reference r = reference.reference();
  return r.wave ? trace::reference_warnings(*r.wave, kTickRate) : std::vector<std::string>{};
}

}  // namespace sim
