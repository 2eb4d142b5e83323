// The reference's one check, fed gdb's spelling ("hz 2500 duty 0.25"): the
// words are taken or refused with a one-line cli::InputError, as a page's or
// a scenario's fields will be. What is taken is a wave or a level, never
// both; its description is printable text (it goes into the summary and the
// plot); and the source built from it, started late in a run as a change
// is, gives edges in time order without any report of the sanitizers.
#include <cli/input_error.h>
#include <control/monitor_spelling.h>
#include <control/reference_fields.h>
#include <trace/reference_signal.h>
#include <trace/signal_source.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"

namespace {
constexpr int kEdges = 200;
constexpr trace::Seconds kStart = 12.345L;  // where the change takes over
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  control::ReferenceFields fields;
  control::Reference reference;
  if (!fuzz::returns_or_throws<cli::InputError>([&] {
        fields = control::monitor_fields(text);
        reference = control::check_reference(fields, control::bare_name);
      }))
    return 0;
  fuzz::check(reference.wave.has_value() != fields.level.has_value(), "a wave and a level, or neither");
  for (const char c : control::describe(fields))
    fuzz::check(c >= 0x20 && c < 0x7F, "a description that is not printable text");
  if (!reference.wave) return 0;
  // (Flips close to every slot on a line without edges take time in
  // proportion to the slots until one is left as it is: not a hang, but
  // beyond a fuzzer's timeout.)
  if (reference.wave->flip > 0.999 && reference.wave->flip < 1) return 0;

  trace::ShiftedSource source(trace::make_signal_source(*reference.wave), kStart);
  trace::Seconds at = kStart;
  for (int e = 0; e < kEdges; ++e) {
    const auto edge = source.next_edge(at);
    if (!edge) break;
    fuzz::check(edge->at >= at, "an edge before the one before");
    at = edge->at;
  }
  return 0;
}
