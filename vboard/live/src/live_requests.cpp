#include "vboard/live_requests.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "cli/input_error.h"
#include "control/reference_fields.h"

namespace vboard::live {

namespace {

using nlohmann::json;

json object_of(std::string_view body) {
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return json::object();
  json j = json::parse(body, nullptr, false);
  if (j.is_discarded()) throw ApiError(400, "the body is not JSON");
  if (!j.is_object()) throw ApiError(400, "the body is not a JSON object");
  return j;
}

void only_fields(const json& j, std::initializer_list<std::string_view> allowed) {
  for (const auto& [key, value] : j.items()) {
    bool known = false;
    for (std::string_view a : allowed) known = known || key == a;
    if (known) continue;
    std::string names;
    for (std::string_view a : allowed) names += fmt::format("{}\"{}\"", names.empty() ? "" : ", ", a);
    throw ApiError(400, fmt::format("unknown field \"{}\"{}", cli::one_line(key.substr(0, 40)),
                                    names.empty() ? std::string(" (this takes none)") : " (expected " + names + ")"));
  }
}

// A field's value as the user would have typed it: numbers as plain decimals, strings as they are.
std::string field_text(const json& value, const std::string& name, bool numeric) {
  if (value.is_string()) return value.get<std::string>();
  if (numeric && value.is_number()) return plain_decimal(value.dump());
  throw ApiError(400, fmt::format("\"{}\": expected {}", name, numeric ? "a number" : "a string"));
}

control::Command reference_command(const json& j) {
  control::ReferenceFields fields;
  std::vector<std::string_view> names;
  for (const control::Field f : control::kFields) names.push_back(control::field_name(f));
  for (const auto& [key, value] : j.items()) {
    const auto field = control::field_named(key);
    if (!field) {
      std::string all;
      for (std::string_view n : names) all += fmt::format("{}\"{}\"", all.empty() ? "" : ", ", n);
      throw ApiError(400, fmt::format("unknown field \"{}\" (expected {})", cli::one_line(key.substr(0, 40)), all));
    }
    (fields)[*field] = field_text(value, key, *field != control::Field::steps);
  }
  if (!fields.hz && !fields.steps && !fields.level) throw ApiError(400, "expected one of \"hz\", \"steps\" and \"level\"");
  try {
    control::Reference r = control::check_reference(fields, control::quoted_name);
    return {control::SetReference{std::move(r), control::describe(fields)}, control::Source::page, std::nullopt};
  } catch (const cli::InputError& e) {
    throw ApiError(400, cli::one_line(e.what()));
  }
}

control::Command step_command(const json& j) {
  only_fields(j, {"ticks"});
  std::uint64_t ticks = 1;
  if (j.contains("ticks")) {
    const json& t = j["ticks"];
    if (!t.is_number_integer() || t.get<std::int64_t>() < 1 || t.get<std::uint64_t>() > kMaxStepTicks)
      throw ApiError(400, fmt::format("\"ticks\": expected a whole number from 1 to {}", kMaxStepTicks));
    ticks = t.get<std::uint64_t>();
  }
  return {control::Step{ticks}, control::Source::page, std::nullopt};
}

control::Command speed_command(const json& j) {
  only_fields(j, {"speed"});
  if (!j.contains("speed")) throw ApiError(400, "expected \"speed\": a factor of real time or \"max\"");
  const json& s = j["speed"];
  std::optional<double> factor;
  if (s.is_string() && s.get<std::string>() == "max") {
    factor = std::nullopt;
  } else if (s.is_number()) {
    const double x = s.get<double>();
    if (!(x >= kMinSpeed && x <= kMaxSpeed))
      throw ApiError(400, fmt::format("\"speed\" {}: expected a factor of real time from {:g} to {:g}, or \"max\"",
                                      s.dump(), kMinSpeed, kMaxSpeed));
    factor = x;
  } else {
    throw ApiError(400, "\"speed\": expected a number or \"max\"");
  }
  return {control::SetSpeed{factor}, control::Source::page, std::nullopt};
}

}  // namespace

std::optional<control::Command> command_for(std::string_view path, std::string_view body) {
  const auto plain = [&](control::Action a) {
    only_fields(object_of(body), {});
    return control::Command{std::move(a), control::Source::page, std::nullopt};
  };
  if (path == "/api/ref") return reference_command(object_of(body));
  if (path == "/api/pause") return plain(control::Pause{});
  if (path == "/api/resume") return plain(control::Resume{});
  if (path == "/api/stop") return plain(control::Stop{});
  if (path == "/api/step") return step_command(object_of(body));
  if (path == "/api/speed") return speed_command(object_of(body));
  return std::nullopt;
}

double scope_window_from(std::string_view message) {
  const json j = object_of(message);
  only_fields(j, {"window_s"});
  const json& w = j.contains("window_s") ? j["window_s"] : json();
  if (!w.is_number() || !(w.get<double>() >= kMinWindow && w.get<double>() <= kMaxWindow))
    throw ApiError(400, fmt::format("\"window_s\": expected seconds from {:g} to {:g}", kMinWindow, kMaxWindow));
  return w.get<double>();
}

std::string plain_decimal(std::string_view number) {
  const auto e = number.find_first_of("eE");
  if (e == std::string_view::npos) return std::string(number);
  std::string_view mantissa = number.substr(0, e);
  const int exponent = std::stoi(std::string(number.substr(e + 1)));
  const bool negative = !mantissa.empty() && mantissa.front() == '-';
  if (negative) mantissa.remove_prefix(1);
  std::string digits;
  int point = 0;  // digits before the decimal point
  bool seen_point = false;
  for (const char c : mantissa) {
    if (c == '.') {
      seen_point = true;
      continue;
    }
    digits += c;
    if (!seen_point) ++point;
  }
  point += exponent;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return negative ? "-" + out : out;
}

}  // namespace vboard::live
