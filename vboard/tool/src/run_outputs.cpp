#include "vboard/run_outputs.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "cli/stop_signals.h"
#include "cli/version.h"
#include "outputs/gtkwave_save.h"
#include "outputs/helper_program.h"
#include "outputs/lcd_render.h"
#include "outputs/png.h"
#include "outputs/sigrok_session.h"
#include "outputs/vcd_writer.h"
#include "cli/input_error.h"
#include "trace/tick_rate.h"

namespace vboard {

namespace {
constexpr const char* kScope = "stm32f407";

// How the plot marks a change of the reference.
std::string change_label(const control::Segment& s, const std::vector<control::Change>& log) {
  if (!s.wave) return log[s.change].description;  // "held high"
  return fmt::format("{} {:.6g} Hz", s.ramp ? "ramp to" : "to", s.hertz);
}
}  // namespace

RunOutputs::RunOutputs(const OutputPaths& paths, const board::Supply& supply)
    : paths_(paths), channels_(wave_channels(supply, paths.probes)) {
  if (paths[Output::gtkw] && (!paths[Output::vcd] || *paths[Output::vcd] == "-"))
    throw cli::InputError("--gtkw opens a VCD file: give --vcd FILE too (a file, not standard output)");
  if (paths[Output::plot]) plot_program_ = outputs::find_helper_program("run_plot.py");
  if (const auto logic = std::count_if(channels_.begin(), channels_.end(),
                                       [](const outputs::WaveChannel& c) { return c.kind == outputs::WaveKind::logic; });
      paths[Output::sr] && logic > 64)
    throw cli::InputError(fmt::format("--sr: a sigrok session holds at most 64 logic lines; with --probe there are {}", logic));

  outputs::OutputRequests requests;
  std::vector<Output> opened;
  for (const OutputKind& k : kOutputKinds) {
    if (!paths[k.output]) continue;
    requests.list.push_back({k.option, *paths[k.output], k.what});
    opened.push_back(k.output);
  }
  for (const OutputPaths::Stream& s : paths.streams) requests.list.push_back(s.request);
  files_ = outputs::open_outputs(requests);
  for (std::size_t i = 0; i < opened.size(); ++i) file_[static_cast<std::size_t>(opened[i])] = &files_[i];
  for (std::size_t i = 0; i < paths.streams.size(); ++i) streams_.push_back(&files_[opened.size() + i]);

  if (auto* f = file(Output::csv)) csv_.emplace(*f);
  if (auto* f = file(Output::vcd))
    waves_.push_back(
        std::make_unique<outputs::VcdWriter>(*f, channels_, kScope, fmt::format("tonelock-vboard {}", cli::kVersion)));
  if (auto* f = file(Output::sr)) waves_.push_back(std::make_unique<outputs::SigrokSessionWriter>(*f, channels_, paths.sr_rate));
  if (file(Output::plot) != nullptr) plot_.emplace(trace::kTickRate, paths.plot_window, "tonelock on the virtual board");
}

RunOutputs::~RunOutputs() = default;

void RunOutputs::watch(Stm32f407Board& board) {
  if (waves_.empty()) return;
  watch_waves(
      board,
      [this](std::size_t channel, std::uint32_t value, board::Nanoseconds at) {
        for (auto& w : waves_) w->change(channel, value, static_cast<double>(at.value) * 1e-9);
      },
      paths_.probes);
}

void RunOutputs::tick(const trace::TickRecord& r, Seconds at) {
  if (csv_) csv_->write(r);
  if (plot_) plot_->add(static_cast<double>(at), r.ref != 0, r.pe10 != 0, static_cast<std::uint16_t>(r.dac1), r.k);
}

bool RunOutputs::on_standard_output() const {
  return std::any_of(files_.begin(), files_.end(), [](const outputs::OutputFile& f) { return f.shares_standard_output(); });
}

std::string RunOutputs::finish(double end, const std::string& incomplete, const SampleTicks& ticks,
                               const Stm32f407Board& board, const Changes& changes) {
  std::string error;
  const auto step = [&](outputs::OutputFile* file, const std::function<void()>& work) {
    if (file == nullptr || file->failed()) return;
    try {
      work();
      file->close();
    } catch (const outputs::OutputError& e) {
      if (error.empty()) error = e.what();
    } catch (const cli::WaitAbandoned& e) {  // stopping, and its reader takes nothing: left with whole lines
      unfinished_.push_back(e.what());
    } catch (const std::exception& e) {  // a picture program that failed: no picture rather than a broken one
      file->discard();
      if (error.empty()) error = e.what();
    }
  };
  step(file(Output::csv), [&] {
    if (!incomplete.empty()) csv_->mark_incomplete(incomplete);
  });
  std::size_t wave = 0;
  for (outputs::OutputFile* f : {file(Output::vcd), file(Output::sr)})
    if (f != nullptr) step(f, [&, w = waves_[wave++].get()] { w->finish(end, incomplete); });
  step(file(Output::gtkw), [&] {
    std::vector<outputs::FrequencyChange> steps;
    double before = 0;  // the line is low before the first point, and while held
    for (const control::Segment& s : changes.segments) {
      if (s.wave) steps.push_back({s.at, before, s.hertz});
      before = s.wave ? s.hertz : 0;
    }
    const auto view = outputs::gtkwave_view(steps, end, paths_.plot_window);
    file(Output::gtkw)->write(outputs::gtkwave_save_file(*paths_[Output::vcd], channels_, kScope, wave_groups(), view));
  });
  step(file(Output::plot), [&] {
    if (const auto period = ticks.period()) plot_->set_tick_rate(1 / static_cast<double>(*period));
    for (const control::Segment& s : changes.segments)
      if (s.at != 0 && (s.wave || s.first)) plot_->mark_change({s.at, change_label(s, changes.log)});
    const auto first = ticks.first_at();
    for (const control::SegmentLock& l : changes.locks) {
      const trace::StepLock& c = l.lock;
      if (!c.judged || !c.verdict.locked) continue;
      const double from = first ? std::max(c.at, static_cast<double>(*first)) : c.at;
      plot_->mark_lock({from + c.lock_seconds(), fmt::format("locked after {:.1f} ms", c.lock_seconds() * 1e3)});
    }
    plot_->draw(plot_program_, *file(Output::plot));
  });
  for (std::size_t i = 0; i < streams_.size(); ++i)  // raw bytes have nothing to mark; a CSV its end
    step(streams_[i], [&] {
      if (paths_.streams[i].csv && !incomplete.empty()) streams_[i]->write(fmt::format("# incomplete: {}\n", incomplete));
    });
  step(file(Output::lcd_png), [&] {
    const auto png = outputs::encode_png(outputs::lcd_image(board.chip().lcd.shown()));
    file(Output::lcd_png)->write(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  });
  return error;
}

}  // namespace vboard
