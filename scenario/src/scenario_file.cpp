#include "scenario/scenario_file.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "cli/input_error.h"

namespace scenario {

namespace {

// The run's length a scenario may ask for: an hour of board time.
constexpr double kMaxSeconds = 3600;
// How close a change's time must be to an `after:` for it to be that change.
constexpr double kSameTime = 1e-9;

constexpr const char* kKinds[] = {"display",     "display_hz", "lock_within",         "settled_hz",
                                  "k_range",     "pe8_cycles", "tick_budget_percent", "stack_bytes",
                                  "no_fault",    "no_warnings", "status",             "pin"};

// A user's word in a message, in quotes.
std::string quoted(const std::string& text) {
  std::string s = cli::shown(text);
  return s.starts_with('"') ? s : fmt::format("\"{}\"", s);
}

// Where in the file, and the messages that start there.
class Reader {
 public:
  explicit Reader(std::string file) : file_(std::move(file)) {}

  std::string where(const YAML::Mark& m) const {
    if (m.is_null()) return file_;
    return fmt::format("{}:{}:{}", file_, m.line + 1, m.column + 1);
  }
  [[noreturn]] void fail(const YAML::Node& at, const std::string& message) const { fail(at.Mark(), message); }
  // (yaml-cpp's own messages may hold the character they refuse: written as C escapes.)
  [[noreturn]] void fail(const YAML::Mark& at, const std::string& message) const {
    throw cli::InputError(cli::one_line(fmt::format("{}: {}", where(at), message)));
  }

  // The keys of a mapping, each once and each one of `known`.
  std::map<std::string, YAML::Node> keys(const YAML::Node& map, const std::string& what,
                                         const std::vector<std::string>& known) const {
    if (!map.IsMap()) fail(map, fmt::format("{} must be a mapping of keys to values", what));
    std::map<std::string, YAML::Node> out;
    for (const auto& entry : map) {
      const YAML::Node& key = entry.first;
      if (!key.IsScalar()) fail(key, fmt::format("a key of {} must be a word", what));
      const std::string name = key.Scalar();
      if (std::find(known.begin(), known.end(), name) == known.end())
        fail(key, fmt::format("unknown key {} in {} (known: {})", quoted(name), what, fmt::join(known, ", ")));
      if (out.contains(name)) fail(key, fmt::format("{} given twice in {}", name, what));
      out.emplace(name, entry.second);
    }
    return out;
  }

  std::string text(const YAML::Node& n, const std::string& key) const {
    if (!n.IsScalar()) fail(n, fmt::format("{} must be text", key));
    return n.Scalar();
  }
  double number(const YAML::Node& n, const std::string& key) const {
    if (!n.IsScalar()) fail(n, fmt::format("{} must be a number", key));
    const std::string& s = n.Scalar();
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v))
      fail(n, fmt::format("{} must be a number, not {}", key, cli::shown(s)));
    return v;
  }
  double non_negative(const YAML::Node& n, const std::string& key) const {
    const double v = number(n, key);
    if (v < 0) fail(n, fmt::format("{} must be 0 or more, not {}", key, n.Scalar()));
    return v;
  }
  long whole(const YAML::Node& n, const std::string& key, long low, long high) const {
    if (!n.IsScalar()) fail(n, fmt::format("{} must be a whole number", key));
    const std::string& s = n.Scalar();
    long v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size())
      fail(n, fmt::format("{} must be a whole number, not {}", key, cli::shown(s)));
    if (v < low || v > high) fail(n, fmt::format("{} must be {} to {}, not {}", key, low, high, v));
    return v;
  }
  bool flag(const YAML::Node& n, const std::string& key) const {
    if (n.IsScalar() && (n.Scalar() == "true" || n.Scalar() == "false")) return n.Scalar() == "true";
    fail(n, fmt::format("{} must be true or false", key));
  }
  // [LOW, HIGH]
  Range range(const YAML::Node& n, const std::string& key) const {
    if (!n.IsSequence() || n.size() != 2) fail(n, fmt::format("{} must be [LOW, HIGH]", key));
    const Range r{number(n[0], key), number(n[1], key)};
    if (r.low > r.high) fail(n, fmt::format("{}: LOW {} is above HIGH {}", key, n[0].Scalar(), n[1].Scalar()));
    return r;
  }
  // {min: A, max: B}, either or both.
  Bounds bounds(const YAML::Node& n, const std::string& key) const {
    Bounds b;
    const auto k = keys(n, key, {"min", "max"});
    if (k.empty()) fail(n, fmt::format("{} needs min:, max: or both", key));
    if (k.contains("min")) b.min = non_negative(k.at("min"), key + " min");
    if (k.contains("max")) b.max = non_negative(k.at("max"), key + " max");
    if (b.min && b.max && *b.min > *b.max) fail(n, fmt::format("{}: min {} is above max {}", key, *b.min, *b.max));
    return b;
  }

 private:
  std::string file_;
};

// A time of the run: from 0 to its end (a moment to look at: before it).
double run_time(const Reader& r, const YAML::Node& n, const std::string& key, double seconds, bool moment = false) {
  const double t = r.non_negative(n, key);
  if (moment ? t >= seconds : t > seconds)
    r.fail(n, fmt::format("{} {} is {} the run's end ({:g} s)", key, n.Scalar(), moment ? "not before" : "after", seconds));
  return t;
}

// --- the reference ----------------------------------------------------------

Change read_change(const Reader& r, const YAML::Node& n, double seconds, bool timed) {
  std::vector<std::string> known{"at"};
  for (const control::Field f : control::kFields) known.emplace_back(control::field_name(f));
  const auto k = r.keys(n, "a change of the reference", known);
  Change c;
  if (k.contains("at")) {
    c.at = r.non_negative(k.at("at"), "at");
    if (c.at >= seconds) r.fail(k.at("at"), fmt::format("at {} is not before the run's end ({:g} s)", k.at("at").Scalar(), seconds));
  } else if (timed) {
    r.fail(n, "a change in a list needs at: (its time, seconds)");
  }
  control::ReferenceFields fields;
  std::map<control::Field, std::string> where;
  for (const control::Field f : control::kFields) {
    const std::string name(control::field_name(f));
    if (!k.contains(name)) continue;
    fields[f] = r.text(k.at(name), name);
    where[f] = r.where(k.at(name).Mark());
  }
  if (!fields.hz && !fields.steps && !fields.level)
    r.fail(n, "a change of the reference needs one of hz:, steps: and level:");
  c.reference = control::check_reference(fields, [&](control::Field f) {
    const auto w = where.find(f);
    return fmt::format("{}: {}", w != where.end() ? w->second : r.where(n.Mark()), control::field_name(f));
  });
  c.description = control::describe(fields);
  return c;
}

std::vector<Change> read_timeline(const Reader& r, const YAML::Node& n, double seconds) {
  std::vector<Change> timeline;
  if (n.IsMap()) {
    timeline.push_back(read_change(r, n, seconds, false));
    return timeline;
  }
  if (!n.IsSequence() || n.size() == 0)
    r.fail(n, "reference must be a change (hz:, steps: or level:, ...) or a list of them, each with at:");
  for (const YAML::Node& entry : n) {
    Change c = read_change(r, entry, seconds, true);
    if (!timeline.empty() && c.at <= timeline.back().at)
      r.fail(entry, fmt::format("at {:g} is not after the change before it (at {:g})", c.at, timeline.back().at));
    timeline.push_back(std::move(c));
  }
  return timeline;
}

// --- expectations -----------------------------------------------------------

ChangeChoice read_choice(const Reader& r, const std::map<std::string, YAML::Node>& k, const std::vector<double>& times) {
  ChangeChoice c;
  if (k.contains("after") && k.contains("change")) r.fail(k.at("change"), "give after: or change:, not both");
  if (k.contains("after")) {
    const YAML::Node& n = k.at("after");
    const double t = r.non_negative(n, "after");
    if (std::none_of(times.begin(), times.end(), [&](double c) { return std::fabs(c - t) <= kSameTime; }))
      r.fail(n, fmt::format("after {}: the reference does not change then (it changes at {} s)", n.Scalar(),
                            fmt::join(times, ", ")));
    c.at = t;
  }
  if (k.contains("change")) {
    const long last = static_cast<long>(times.size()) - 1;
    c.index = static_cast<std::size_t>(r.whole(k.at("change"), "change", 0, last));
  }
  return c;
}

Window read_window(const Reader& r, const std::map<std::string, YAML::Node>& k, double seconds) {
  Window w;
  if (k.contains("from")) w.from = run_time(r, k.at("from"), "from", seconds);
  if (k.contains("to")) {
    w.to = run_time(r, k.at("to"), "to", seconds);
    if (*w.to <= w.from) r.fail(k.at("to"), fmt::format("to {:g} is not after from {:g}", *w.to, w.from));
  }
  return w;
}

std::vector<std::string> display_lines(const Reader& r, const YAML::Node& n) {
  if (n.IsScalar()) return {n.Scalar()};
  if (!n.IsSequence() || n.size() == 0 || n.size() > 2)
    r.fail(n, "display must be the first line's text or a list of both lines");
  std::vector<std::string> lines;
  for (const YAML::Node& line : n) lines.push_back(r.text(line, "a display line"));
  return lines;
}

expect::Pin read_pin(const Reader& r, const std::map<std::string, YAML::Node>& k, double seconds) {
  expect::Pin p{};
  const YAML::Node& name = k.at("pin");
  const auto pin = parse_pin(r.text(name, "pin"));
  if (!pin) r.fail(name, fmt::format("pin {}: expected a port A to E and a pin 0 to 15, as PE10", cli::shown(name.Scalar())));
  p.port = pin->first;
  p.number = pin->second;
  const int checks = int(k.contains("level")) + int(k.contains("toggles")) + int(k.contains("hz"));
  if (checks != 1) r.fail(name, "pin needs one of level:, toggles: and hz:");
  if (k.contains("at")) {
    if (!k.contains("level")) r.fail(k.at("at"), "pin with at: checks a level: give level:, or from:/to: for toggles: and hz:");
    if (k.contains("from") || k.contains("to")) r.fail(k.at("at"), "give at: or from:/to:, not both");
    p.at = run_time(r, k.at("at"), "at", seconds, true);
  }
  p.window = read_window(r, k, seconds);
  if (k.contains("level")) p.level = r.whole(k.at("level"), "level", 0, 1) == 1;
  if (k.contains("toggles")) p.toggles = r.bounds(k.at("toggles"), "toggles");
  if (k.contains("hz")) p.hz = r.range(k.at("hz"), "hz");
  return p;
}

// Which keys each kind takes beside name: and itself.
std::vector<std::string> modifiers(const std::string& kind) {
  if (kind == "display" || kind == "display_hz") return {"at"};
  if (kind == "lock_within" || kind == "settled_hz") return {"after", "change"};
  if (kind == "k_range" || kind == "pe8_cycles" || kind == "tick_budget_percent") return {"from", "to"};
  if (kind == "pin") return {"at", "from", "to", "level", "toggles", "hz"};
  return {};
}

Expectation read_expectation(const Reader& r, const YAML::Node& n, double seconds, const std::vector<double>& times) {
  if (!n.IsMap()) r.fail(n, "an expectation must be a mapping with name: and one kind (display_hz:, lock_within:, ...)");
  // The kind first, so that its own keys are the ones allowed.
  std::string kind;
  for (const auto& entry : n) {
    if (!entry.first.IsScalar()) continue;
    const std::string key = entry.first.Scalar();
    if (std::find(std::begin(kKinds), std::end(kKinds), key) == std::end(kKinds)) continue;
    if (!kind.empty()) r.fail(entry.first, fmt::format("one kind an expectation: {} and {}", kind, key));
    kind = key;
  }
  if (kind.empty()) {
    // Say which key is wrong, when one is.
    std::vector<std::string> all{"name"};
    all.insert(all.end(), std::begin(kKinds), std::end(kKinds));
    for (const char* k : kKinds)
      for (const std::string& m : modifiers(k))
        if (std::find(all.begin(), all.end(), m) == all.end()) all.push_back(m);
    (void)r.keys(n, "an expectation", all);
    r.fail(n, fmt::format("an expectation needs one kind: {}", fmt::join(kKinds, ", ")));
  }
  std::vector<std::string> known{"name", kind};
  for (const std::string& m : modifiers(kind)) known.push_back(m);
  const auto k = r.keys(n, fmt::format("a {} expectation", kind), known);
  if (!k.contains("name")) r.fail(n, "an expectation needs name: (what the report calls it)");
  Expectation e;
  e.name = r.text(k.at("name"), "name");
  if (e.name.empty()) r.fail(k.at("name"), "name must not be empty");
  const YAML::Node& v = k.at(kind);
  const auto at = [&]() {
    if (!k.contains("at")) r.fail(n, fmt::format("{} needs at: (the time to look, seconds)", kind));
    return run_time(r, k.at("at"), "at", seconds, true);
  };
  if (kind == "display") {
    e.kind = expect::Display{at(), display_lines(r, v)};
  } else if (kind == "display_hz") {
    e.kind = expect::DisplayHz{at(), r.range(v, kind)};
  } else if (kind == "lock_within") {
    const double ms = r.number(v, kind);
    if (ms <= 0) r.fail(v, "lock_within must be above 0 (milliseconds)");
    e.kind = expect::LockWithin{ms, read_choice(r, k, times)};
  } else if (kind == "settled_hz") {
    e.kind = expect::SettledHz{r.range(v, kind), read_choice(r, k, times)};
  } else if (kind == "k_range") {
    e.kind = expect::KRange{r.range(v, kind), read_window(r, k, seconds)};
  } else if (kind == "pe8_cycles") {
    e.kind = expect::Pe8Cycles{r.bounds(v, kind), read_window(r, k, seconds)};
  } else if (kind == "tick_budget_percent") {
    e.kind = expect::TickBudgetPercent{r.bounds(v, kind), read_window(r, k, seconds)};
  } else if (kind == "stack_bytes") {
    e.kind = expect::StackBytes{r.bounds(v, kind)};
  } else if (kind == "no_fault") {
    if (!r.flag(v, kind)) r.fail(v, "no_fault: false expects nothing: leave it out, or expect status:");
    e.kind = expect::NoFault{};
  } else if (kind == "no_warnings") {
    expect::NoWarnings w;
    if (v.IsScalar()) {
      if (!r.flag(v, kind)) r.fail(v, "no_warnings: false expects nothing: leave it out");
    } else {
      const auto allow = r.keys(v, kind, {"allow"});
      if (!allow.contains("allow")) r.fail(v, "no_warnings needs true or allow: [NAME, ...]");
      const YAML::Node& list = allow.at("allow");
      if (!list.IsSequence()) r.fail(list, "allow must be a list of warnings' names");
      for (const YAML::Node& name : list) {
        const std::string s = r.text(name, "a warning's name");
        const auto& names = warning_names();
        if (std::none_of(names.begin(), names.end(), [&](const WarningName& w) { return s == w.name; })) {
          std::vector<std::string> all;
          for (const WarningName& w : names) all.emplace_back(w.name);
          r.fail(name, fmt::format("no warning is called {} (known: {})", quoted(s), fmt::join(all, ", ")));
        }
        w.allowed.push_back(s);
      }
    }
    e.kind = std::move(w);
  } else if (kind == "status") {
    e.kind = expect::Status{static_cast<int>(r.whole(v, kind, 0, 255))};
  } else {
    e.kind = read_pin(r, k, seconds);
  }
  return e;
}

bool has_wave(const Scenario& s) {
  return std::any_of(s.timeline.begin(), s.timeline.end(), [](const Change& c) { return c.reference.wave.has_value(); });
}

}  // namespace

Scenario parse_scenario(std::string_view text, const std::string& file) {
  const Reader r(file);
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    r.fail(e.mark, e.msg);
  }
  if (root.IsNull()) throw cli::InputError(fmt::format("{}: the file is empty: a scenario needs name:, seconds: and expect:", file));
  const auto k = r.keys(root, "a scenario", {"name", "description", "seconds", "reference", "expect"});
  for (const char* needed : {"name", "seconds", "expect"})
    if (!k.contains(needed)) r.fail(root, fmt::format("a scenario needs {}:", needed));
  Scenario s;
  s.file = file;
  s.name = r.text(k.at("name"), "name");
  if (s.name.empty()) r.fail(k.at("name"), "name must not be empty");
  if (k.contains("description")) (void)r.text(k.at("description"), "description");
  s.seconds = r.number(k.at("seconds"), "seconds");
  if (s.seconds <= 0 || s.seconds > kMaxSeconds)
    r.fail(k.at("seconds"), fmt::format("seconds must be above 0 and at most {:g}", kMaxSeconds));
  if (k.contains("reference")) s.timeline = read_timeline(r, k.at("reference"), s.seconds);
  const std::vector<double> times = change_times(s);
  const YAML::Node& list = k.at("expect");
  if (!list.IsSequence() || list.size() == 0) r.fail(list, "expect must be a list of expectations, at least one");
  std::set<std::string> names;
  for (const YAML::Node& n : list) {
    Expectation e = read_expectation(r, n, s.seconds, times);
    if (!names.insert(e.name).second) r.fail(n, fmt::format("two expectations are called {}", quoted(e.name)));
    if (!has_wave(s) && (std::holds_alternative<expect::LockWithin>(e.kind) || std::holds_alternative<expect::SettledHz>(e.kind)))
      r.fail(n, "the reference has no wave to lock to (give reference: with hz: or steps:)");
    s.expectations.push_back(std::move(e));
  }
  return s;
}

std::optional<std::pair<char, unsigned>> parse_pin(std::string_view name) {
  if (name.size() < 3 || name.size() > 4 || name[0] != 'P' || name[1] < 'A' || name[1] > 'E') return std::nullopt;
  unsigned number = 0;
  const auto digits = name.substr(2);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc() || end != digits.data() + digits.size() || number > 15 || (digits.size() == 2 && digits[0] == '0'))
    return std::nullopt;
  return std::pair{name[1], number};
}

Scenario load_scenario(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw cli::InputError(fmt::format("{}: cannot read the scenario file", cli::shown(path)));
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) throw cli::InputError(fmt::format("{}: cannot read the scenario file", cli::shown(path)));
  return parse_scenario(text.str(), path);
}

}  // namespace scenario
