#include "scenario/report.h"

#include <fmt/format.h>

#include <algorithm>

namespace scenario {

namespace {
std::string title(const Scenario& s) { return s.file.empty() ? s.name : fmt::format("{} ({})", s.name, s.file); }
std::string verdict_text(const Verdict& v) { return fmt::format("expected {}; seen {}", v.expected, v.seen); }
}  // namespace

bool all_hold(const std::vector<Verdict>& verdicts) {
  return std::all_of(verdicts.begin(), verdicts.end(), [](const Verdict& v) { return v.passed; });
}

std::string verdict_lines(const Scenario& s, const std::vector<Verdict>& verdicts, const std::string& run_error) {
  std::string out = fmt::format("scenario: {}\n", title(s));
  std::vector<std::string> failed;
  for (const Verdict& v : verdicts) {
    out += fmt::format("{} {}: {}\n", v.passed ? "PASS" : "FAIL", v.name, verdict_text(v));
    if (!v.passed) failed.push_back(v.name);
  }
  if (failed.empty())
    out += verdicts.size() == 1 ? std::string("scenario: the 1 expectation holds\n")
                                : fmt::format("scenario: all {} expectations hold\n", verdicts.size());
  else
    out += fmt::format("scenario: {} of {} expectation{} failed: {}\n", failed.size(), verdicts.size(),
                       verdicts.size() == 1 ? "" : "s", fmt::join(failed, ", "));
  if (!run_error.empty()) out += fmt::format("scenario: the run went wrong: {}\n", run_error);
  return out;
}

std::string xml_escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\n': out += "&#10;"; break;
      default:
        // Other control characters have no place in XML 1.0.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') out += '?';
        else out += c;
    }
  }
  return out;
}

std::string junit_testsuite(const Scenario& s, const std::vector<Verdict>& verdicts, const std::string& run_error) {
  const auto failures = std::count_if(verdicts.begin(), verdicts.end(), [](const Verdict& v) { return !v.passed; });
  const std::string suite = xml_escaped(s.name);
  std::string out = fmt::format("  <testsuite name=\"{}\" tests=\"{}\" failures=\"{}\" errors=\"{}\"{}>\n", suite,
                                verdicts.size() + (run_error.empty() ? 0 : 1), failures, run_error.empty() ? 0 : 1,
                                s.file.empty() ? "" : fmt::format(" file=\"{}\"", xml_escaped(s.file)));
  for (const Verdict& v : verdicts) {
    out += fmt::format("    <testcase classname=\"{}\" name=\"{}\"", suite, xml_escaped(v.name));
    if (v.passed) {
      out += fmt::format(">\n      <system-out>{}</system-out>\n    </testcase>\n", xml_escaped(verdict_text(v)));
      continue;
    }
    out += fmt::format(">\n      <failure message=\"{}\" type=\"expectation\">seen {}</failure>\n    </testcase>\n",
                       xml_escaped(verdict_text(v)), xml_escaped(v.seen));
  }
  if (!run_error.empty())
    out += fmt::format("    <testcase classname=\"{}\" name=\"the run\">\n      <error message=\"{}\" type=\"run\"/>\n"
                       "    </testcase>\n",
                       suite, xml_escaped(run_error));
  return out + "  </testsuite>\n";
}

std::string junit_document(const std::vector<std::string>& testsuites) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"tonelock-vboard\">\n";
  for (const std::string& s : testsuites) out += s;
  return out + "</testsuites>\n";
}

}  // namespace scenario
