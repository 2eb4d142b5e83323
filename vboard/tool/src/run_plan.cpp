#include "vboard/run_plan.h"

#include <fmt/format.h>

#include "cli/input_error.h"
#include "control/commands.h"
#include "outputs/run_plot.h"
#include "trace/decimal.h"
#include "trace/tick_rate.h"

namespace vboard {

namespace {
trace::Decimal decimal(const std::string& text, const char* option) {
  const auto d = trace::parse_decimal(text);
  if (!d) throw cli::InputError(fmt::format("{} {}: expected a plain non-negative decimal", option, cli::shown(text)));
  return *d;
}
}  // namespace

RunPlan plan_run(const ToolOptions& o) {
  RunPlan plan;
  if (!o.seconds.empty()) {
    const auto s = decimal(o.seconds, "--seconds");
    if (s.numerator == 0) throw cli::InputError("--seconds must be above 0");
    plan.until = static_cast<Seconds>(s.numerator) / static_cast<Seconds>(s.denominator);
  }
  if (o.ticks != 0) plan.ticks = o.ticks;
  // A live page's run goes on until the page or a signal ends it.
  if (!plan.until && !plan.ticks && !o.serve) plan.until = 1;

  plan.description = o.reference.description();
  if (o.reference.per_tick()) {
    plan.levels.emplace(o.reference.open_levels(plan.ticks));
  } else {
    plan.reference = o.reference.reference();
  }
  std::optional<double> final_hz;
  if (plan.reference && plan.reference->wave && !plan.reference->wave->profile.empty())
    final_hz = plan.reference->wave->profile.back().hertz.value();
  plan.plot_window = outputs::default_plot_window(final_hz, trace::kTickRate);
  if (!o.outputs.plot_window().empty()) {
    const auto w = decimal(o.outputs.plot_window(), "--plot-window");
    if (w.numerator == 0) throw cli::InputError("--plot-window must be above 0");
    plan.plot_window = w.value();
  }
  plan.speed = control::parse_speed(o.serve && !o.speed_given ? std::string("1") : o.speed, "--speed");
  return plan;
}

}  // namespace vboard
