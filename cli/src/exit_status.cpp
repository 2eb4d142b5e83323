#include "cli/exit_status.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace cli {

namespace {
constexpr ExitStatusMeaning kCommon[] = {
    {kDone, "done"},
    {kToolError, "an output could not be opened or written (a bad path, a full disk, a file size\n"
                 "limit), or another error of the tool"},
    {kBadInput, "bad arguments or input files"},
    {kInterrupted, "interrupted by SIGINT or SIGTERM: the run stopped at a safe point, its\n"
                   "outputs hold whole rows and say \"interrupted\""},
    {kClosedPipe, "the reader of standard output closed it (as '| head' does): the tool ends\n"
                  "quietly, killed by SIGPIPE as other commands are; its other outputs say\n"
                  "\"incomplete\""},
};
}  // namespace

std::string exit_status_help(std::span<const ExitStatusMeaning> own) {
  std::vector<ExitStatusMeaning> all(std::begin(kCommon), std::end(kCommon));
  all.insert(all.end(), own.begin(), own.end());
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.status < b.status; });
  std::string text = "Exit status:\n";
  for (const ExitStatusMeaning& m : all) {
    std::string meaning = m.meaning;
    for (std::size_t at = 0; (at = meaning.find('\n', at)) != std::string::npos; at += 8) meaning.replace(at, 1, "\n       ");
    text += fmt::format("  {:<4} {}\n", m.status, meaning);
  }
  return text;
}

}  // namespace cli
