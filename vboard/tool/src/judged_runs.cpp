#include "vboard/judged_runs.h"

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "cli/input_error.h"
#include "cli/stop_signals.h"
#include "outputs/output_file.h"
#include "outputs/run_plot.h"
#include "scenario/command_line.h"
#include "scenario/report.h"
#include "scenario/scenario_file.h"
#include "trace/tick_rate.h"
#include "vboard/board_run.h"
#include "vboard/exit_statuses.h"

namespace vboard {

namespace {

struct Judged {
  scenario::Scenario scenario;
  bool from_file = false;  // its timeline and length replace the command line's
};

// The command line's own expectations, on the command line's run.
scenario::Scenario command_line_scenario(const ToolOptions& o, const RunPlan& plan) {
  scenario::Scenario s;
  s.name = "command line";
  s.seconds = plan.until ? static_cast<double>(*plan.until) : std::numeric_limits<double>::infinity();
  if (plan.reference) s.timeline.push_back({0, *plan.reference, plan.description});
  for (const std::string& text : o.expect_display_hz) s.expectations.push_back(scenario::display_hz_option(text, s.seconds));
  if (!o.expect_lock_within.empty()) s.expectations.push_back(scenario::lock_within_option(o.expect_lock_within));
  return s;
}

// The scenario's length and its reference at 0 (PE15 held low until its first change, if that comes later).
void plan_scenario(const ToolOptions& o, const scenario::Scenario& s, RunPlan& plan) {
  plan.until = static_cast<Seconds>(s.seconds);
  plan.ticks.reset();
  if (!s.timeline.empty() && s.timeline.front().at == 0) {
    plan.reference = s.timeline.front().reference;
    plan.description = s.timeline.front().description;
  } else {
    control::ReferenceFields low;
    low.level = "0";
    plan.reference = control::check_reference(low, control::bare_name);
    plan.description = control::describe(low);
  }
  if (o.outputs.plot_window().empty()) {
    std::optional<double> final_hz;
    for (const scenario::Change& c : s.timeline)
      if (c.reference.wave && !c.reference.wave->profile.empty()) final_hz = c.reference.wave->profile.back().hertz.value();
    plan.plot_window = outputs::default_plot_window(final_hz, trace::kTickRate);
  }
}

bool judges_status(const scenario::Scenario& s) {
  for (const scenario::Expectation& e : s.expectations)
    if (std::holds_alternative<scenario::expect::Status>(e.kind) || std::holds_alternative<scenario::expect::NoFault>(e.kind))
      return true;
  return false;
}

struct JudgedRun {
  int status = kOk;
  std::string testsuite;
};

// One run, judged: its summary, then its verdicts. A run that ended with a
// status the scenario did not ask about keeps that status (a fault is no
// failed expectation); otherwise 7 when an expectation failed.
JudgedRun run_one(const ToolOptions& o, const Judged& j) {
  RunPlan plan = plan_run(o);
  if (j.from_file) plan_scenario(o, j.scenario, plan);
  BoardRun board(o, plan);
  const auto& timeline = j.scenario.timeline;
  if (j.from_file)
    for (std::size_t i = 0; i < timeline.size(); ++i)
      if (timeline[i].at > 0)
        board.controller().post({control::SetReference{timeline[i].reference, timeline[i].description},
                                 control::Source::scenario, timeline[i].at});
  scenario::Judge judge(j.scenario);
  judge.watch(board.controller());

  RunEnd end = board.run(plan.until);
  const RunEnd kept = end;
  const int status = board.report(std::move(end));
  const scenario::RunFacts facts = board.facts(status, kept);
  const std::vector<scenario::Verdict> verdicts = judge.verdicts(facts);

  JudgedRun out;
  std::string run_error;
  const bool tool_trouble = status == kError || status == kUsage || status == kInterrupted || status == kClosedPipe;
  if (tool_trouble || (status != kOk && !judges_status(j.scenario))) {
    out.status = status;
    run_error = fmt::format("status {} ({})", status, facts.status_text);
  } else {
    out.status = scenario::all_hold(verdicts) ? kOk : kExpectationFailed;
  }
  std::FILE* stream = board.report_stream();
  fmt::print(stream, "{}", scenario::verdict_lines(j.scenario, verdicts, run_error));
  std::fflush(stream);
  out.testsuite = scenario::junit_testsuite(j.scenario, verdicts, run_error);
  return out;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Several scenarios, each run by a child process of its own (a board each,
// nothing shared), `jobs` at a time; their outputs are printed in the order
// the scenarios were given, each whole. A stop asked of this process is
// passed on to the runs going (each ends as an interrupted run does), and
// the scenarios not yet started are reported as not run.
std::vector<JudgedRun> run_children(const ToolOptions& o, const std::vector<Judged>& list) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tonelock-vboard-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch directory for the scenarios' runs");
  const std::filesystem::path dir = pattern;
  const auto file = [&](std::size_t i, const char* what) { return dir / fmt::format("{}.{}", i, what); };
  std::fflush(stdout);
  std::fflush(stderr);

  std::vector<JudgedRun> outcomes(list.size());
  std::map<pid_t, std::size_t> running;
  std::vector<bool> done(list.size(), false);
  std::size_t next = 0, shown = 0;
  // On a terminal: how many have run, below what has been printed.
  const bool progress = o.progress && ::isatty(STDERR_FILENO) != 0;
  std::size_t finished = 0;
  const auto show_finished = [&] {
    if (progress) fmt::print(stderr, "\r\033[K");
    for (; shown < list.size() && done[shown]; ++shown) {
      fmt::print(stdout, "{}", slurp(file(shown, "out")));
      std::fflush(stdout);
      fmt::print(stderr, "{}", slurp(file(shown, "err")));
      std::fflush(stderr);
    }
    if (progress && shown < list.size()) {
      fmt::print(stderr, "{} of {} scenarios run", finished, list.size());
      std::fflush(stderr);
    }
  };
  bool passed_on = false;  // the stop, to the runs going
  while (shown < list.size()) {
    while (!cli::stop_requested() && next < list.size() && running.size() < o.jobs) {
      const pid_t pid = ::fork();
      if (pid < 0) throw std::runtime_error("cannot start a run for a scenario (fork failed)");
      if (pid == 0) {
        std::FILE* out = std::freopen(file(next, "out").c_str(), "w", stdout);
        std::FILE* err = std::freopen(file(next, "err").c_str(), "w", stderr);
        if (out == nullptr || err == nullptr) ::_exit(kError);
        int status = kError;
        try {
          const JudgedRun r = run_one(o, list[next]);
          std::ofstream(file(next, "xml"), std::ios::binary) << r.testsuite;
          status = r.status;
        } catch (const cli::InputError& e) {
          fmt::print(stderr, "tonelock-vboard: {}: {}\n", list[next].scenario.file, cli::one_line(e.what()));
          status = kUsage;
        } catch (const BadElf& e) {
          fmt::print(stderr, "tonelock-vboard: {}\n", cli::one_line(e.what()));
          status = kUsage;
        } catch (const std::exception& e) {
          fmt::print(stderr, "tonelock-vboard: {}: {}\n", list[next].scenario.file, cli::one_line(e.what()));
        }
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(status);
      }
      running.emplace(pid, next++);
    }
    if (cli::stop_requested() && !passed_on) {
      const int signal = cli::stop_signal_name() == "SIGINT" ? SIGINT : SIGTERM;
      for (const auto& [child, index] : running) ::kill(child, signal);
      passed_on = true;
    }
    if (running.empty()) break;  // stopped before the rest started
    // Until a stop, the wait for a run to end looks for one every 50 ms (a
    // signal cuts the sleep short). Not through the stop's pipe: the runs
    // share it, and a signal to one of them alone would make it spin.
    int raw = 0;
    const pid_t pid = ::waitpid(-1, &raw, passed_on ? 0 : WNOHANG);
    if (pid == 0) {
      ::usleep(50'000);
      continue;
    }
    if (pid < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("lost the scenarios' runs (waitpid failed)");
    }
    const auto it = running.find(pid);
    if (it == running.end()) continue;
    const std::size_t i = it->second;
    running.erase(it);
    outcomes[i].status = WIFEXITED(raw) ? WEXITSTATUS(raw) : kError;
    outcomes[i].testsuite = slurp(file(i, "xml"));
    if (outcomes[i].testsuite.empty()) {
      // A run that could not judge (it ended before its verdicts): an error in the report.
      scenario::Scenario s = list[i].scenario;
      outcomes[i].testsuite = scenario::junit_testsuite(s, {}, fmt::format("the run ended with status {} before its verdicts",
                                                                           outcomes[i].status));
    }
    done[i] = true;
    ++finished;
    show_finished();
  }
  if (progress && shown < list.size()) fmt::print(stderr, "\r\033[K");
  for (std::size_t i = shown; i < list.size(); ++i) {
    outcomes[i].status = kInterrupted;
    outcomes[i].testsuite = scenario::junit_testsuite(list[i].scenario, {}, "not run: the runs were stopped");
    fmt::print(stdout, "scenario: {}: not run, the runs were stopped ({})\n", list[i].scenario.file, cli::stop_signal_name());
  }
  std::filesystem::remove_all(dir);
  return outcomes;
}

}  // namespace

int run_judged(const ToolOptions& o) {
  // Everything is read and checked before anything runs.
  std::vector<Judged> list;
  if (o.scenarios.empty()) {
    list.push_back({command_line_scenario(o, plan_run(o)), false});
  } else {
    for (const std::string& path : o.scenarios) list.push_back({scenario::load_scenario(path), true});
    if (list.size() > 1) {
      if (o.gdb || o.outputs.given())
        throw cli::InputError("output files and --gdb are for one run: give them with one --scenario");
      (void)ElfImage::load(o.elf);  // a bad image is said once, not by every run
    }
  }
  std::optional<outputs::OutputFile> junit;
  if (!o.junit.empty()) junit.emplace(outputs::OutputFile::open(o.junit, "JUnit report"));

  const std::vector<JudgedRun> outcomes = list.size() == 1 ? std::vector<JudgedRun>{run_one(o, list.front())} : run_children(o, list);

  int status = kOk;
  std::vector<std::string> suites, failed;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    suites.push_back(outcomes[i].testsuite);
    if (outcomes[i].status != kOk) failed.push_back(fmt::format("{} (status {})", list[i].scenario.file, outcomes[i].status));
    if (status == kOk || status == kExpectationFailed)
      if (outcomes[i].status != kOk && (status == kOk || outcomes[i].status != kExpectationFailed)) status = outcomes[i].status;
  }
  if (outcomes.size() > 1 && cli::stop_requested()) status = kInterrupted;  // whatever the runs that ended said
  if (outcomes.size() > 1) {
    if (failed.empty())
      fmt::print("scenarios: all {} hold\n", outcomes.size());
    else
      fmt::print("scenarios: {} of {} did not hold: {}\n", failed.size(), outcomes.size(), fmt::join(failed, ", "));
  }
  if (junit) {
    junit->write(scenario::junit_document(suites));
    junit->close();
  }
  return status;
}

}  // namespace vboard
