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
#include "trace/reference.h"

namespace vboard {

namespace {
constexpr double kNominalTickRate = 84e6 / 841;
constexpr const char* kScope = "stm32f407";

std::string change_label(const trace::ProfilePoint& p) {
  return fmt::format("{} {:.6g} Hz", p.ramp ? "ramp to" : "to", p.hertz.value());
}
}  // namespace

RunOutputs::RunOutputs(const OutputPaths& paths, const std::optional<trace::ReferenceSignal>& signal,
                       const board::Supply& supply)
    : paths_(paths), signal_(signal), channels_(wave_channels(supply)) {
  if (paths.gtkw && (!paths.vcd || *paths.vcd == "-"))
    throw trace::InputError("--gtkw opens a VCD file: give --vcd FILE too (a file, not standard output)");
  if (paths.plot) plot_program_ = outputs::find_helper_program("run_plot.py");

  outputs::OutputRequests requests;
  std::vector<outputs::OutputFile**> slots;
  const auto want = [&](const char* option, const std::optional<std::string>& path, const char* what,
                        outputs::OutputFile** slot) {
    if (!path) return;
    requests.list.push_back({option, *path, what});
    slots.push_back(slot);
  };
  want("--csv", paths.csv, "CSV file", &csv_file_);
  want("--vcd", paths.vcd, "VCD file", &vcd_file_);
  want("--sr", paths.sr, "session file", &sr_file_);
  want("--gtkw", paths.gtkw, "GTKWave save file", &gtkw_file_);
  want("--plot", paths.plot, "plot", &plot_file_);
  want("--lcd-png", paths.lcd_png, "display picture", &lcd_file_);
  files_ = outputs::open_outputs(requests);
  for (std::size_t i = 0; i < slots.size(); ++i) *slots[i] = &files_[i];

  if (csv_file_) csv_.emplace(*csv_file_);
  if (vcd_file_)
    waves_.push_back(std::make_unique<outputs::VcdWriter>(*vcd_file_, channels_, kScope,
                                                          fmt::format("tonelock-vboard {}", cli::kVersion)));
  if (sr_file_) waves_.push_back(std::make_unique<outputs::SigrokSessionWriter>(*sr_file_, channels_, paths.sr_rate));
  if (plot_file_) plot_.emplace(kNominalTickRate, paths.plot_window, "tonelock on the virtual board");
  if (signal_) {
    ideal_.emplace(trace::ideal_wave(*signal_));
    std::vector<trace::StepLocks::Change> changes;
    for (const trace::ProfilePoint& p : signal_->profile) changes.push_back({p.at.value(), p.hertz.value()});
    locks_.emplace(std::move(changes), [this](double t) { return ideal_->phase_at(t); });
  }
}

RunOutputs::~RunOutputs() = default;

void RunOutputs::watch(Stm32f407Board& board) {
  if (waves_.empty()) return;
  watch_waves(board, [this](std::size_t channel, std::uint32_t value, board::Nanoseconds at) {
    for (auto& w : waves_) w->change(channel, value, static_cast<double>(at.value) * 1e-9);
  });
}

void RunOutputs::tick(const trace::TickRecord& r, Seconds at, bool judge) {
  if (csv_) csv_->write(r);
  if (plot_) plot_->add(static_cast<double>(at), r.ref != 0, r.pe10 != 0, static_cast<std::uint16_t>(r.dac1), r.k);
  if (locks_ && judge) locks_->tick(static_cast<double>(at), r.k, r.dk);
}

bool RunOutputs::on_standard_output() const {
  return std::any_of(files_.begin(), files_.end(), [](const outputs::OutputFile& f) { return f.shares_standard_output(); });
}

std::vector<trace::StepLock> RunOutputs::lock_answers() { return locks_ ? locks_->finish() : std::vector<trace::StepLock>{}; }

std::string RunOutputs::finish(double end, const std::string& incomplete, const SampleTicks& ticks,
                               const Stm32f407Board& board, const std::vector<trace::StepLock>& answers) {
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
  step(csv_file_, [&] {
    if (!incomplete.empty()) csv_->mark_incomplete(incomplete);
  });
  std::size_t wave = 0;
  for (outputs::OutputFile* file : {vcd_file_, sr_file_})
    if (file != nullptr) step(file, [&, w = waves_[wave++].get()] { w->finish(end, incomplete); });
  step(gtkw_file_, [&] { gtkw_file_->write(outputs::gtkwave_save_file(*paths_.vcd, channels_, kScope, wave_groups())); });
  step(plot_file_, [&] {
    if (const auto period = ticks.period()) plot_->set_tick_rate(1 / static_cast<double>(*period));
    if (signal_) {
      for (std::size_t i = 0; i < signal_->profile.size(); ++i) {
        const trace::ProfilePoint& p = signal_->profile[i];
        if (i > 0 || p.at.numerator != 0) plot_->mark_change({p.at.value(), change_label(p)});
      }
    }
    const auto first = ticks.first_at();
    for (const trace::StepLock& c : answers) {
      if (!c.judged || !c.verdict.locked) continue;
      const double from = first ? std::max(c.at, static_cast<double>(*first)) : c.at;
      plot_->mark_lock({from + c.lock_seconds(), fmt::format("locked after {:.1f} ms", c.lock_seconds() * 1e3)});
    }
    plot_->draw(plot_program_, *plot_file_);
  });
  step(lcd_file_, [&] {
    const auto png = outputs::encode_png(outputs::lcd_image(board.chip().lcd.shown()));
    lcd_file_->write(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  });
  return error;
}

}  // namespace vboard
