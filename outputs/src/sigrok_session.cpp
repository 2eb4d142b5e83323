#include "outputs/sigrok_session.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "zip_archive.h"

namespace outputs {

namespace {
static_assert(std::endian::native == std::endian::little, "session members are little-endian words and floats");

// Appends count copies of a unit of bytes, doubling what it has copied.
void append_repeated(std::string& out, const char* unit, std::size_t size, std::uint64_t count) {
  if (count == 0) return;
  const std::size_t start = out.size(), total = static_cast<std::size_t>(count) * size;
  out.resize(start + total);
  char* p = out.data() + start;
  std::memcpy(p, unit, size);
  for (std::size_t done = size; done < total;) {
    const std::size_t n = std::min(done, total - done);
    std::memcpy(p + done, p, n);
    done += n;
  }
}

// "10 MHz", as sigrok writes rates; a plain number where no prefix fits.
std::string rate_text(std::uint64_t rate) {
  if (rate % 1'000'000'000 == 0) return fmt::format("{} GHz", rate / 1'000'000'000);
  if (rate % 1'000'000 == 0) return fmt::format("{} MHz", rate / 1'000'000);
  if (rate % 1'000 == 0) return fmt::format("{} kHz", rate / 1'000);
  return fmt::format("{} Hz", rate);
}
}  // namespace

SigrokSessionWriter::SigrokSessionWriter(OutputFile& out, std::vector<WaveChannel> channels, std::uint64_t rate)
    : zip_(std::make_unique<ZipArchive>(out)), channels_(std::move(channels)), rate_(rate) {
  check_channels(channels_);
  if (rate_ == 0) throw std::invalid_argument("a session needs a sample rate above 0");
  int logic = 0, analog = 0;
  for (const WaveChannel& c : channels_) {
    const bool is_logic = c.kind == WaveKind::logic;
    logic_bit_.push_back(is_logic ? logic++ : -1);
    analog_index_.push_back(is_logic ? -1 : analog++);
    if (is_logic) {
      word_ |= std::uint64_t{c.initial != 0} << logic_bit_.back();
    } else {
      analog_.push_back(static_cast<float>(c.initial * c.unit_per_code));
    }
  }
  if (logic > 64) throw std::invalid_argument("a session holds at most 64 logic channels");
  logic_count_ = static_cast<std::size_t>(logic);
  unitsize_ = logic == 0 ? 1 : static_cast<unsigned>((logic + 7) / 8);
  analog_chunks_.resize(static_cast<std::size_t>(analog));
  analog_chunk_count_.resize(static_cast<std::size_t>(analog));
  logic_chunk_.reserve(kChunkBytes);
}

SigrokSessionWriter::~SigrokSessionWriter() = default;

void SigrokSessionWriter::put_logic(std::uint64_t count) {
  char word[8];
  std::memcpy(word, &word_, sizeof word);
  while (count > 0) {
    const std::uint64_t room = (kChunkBytes - logic_chunk_.size()) / unitsize_;
    const std::uint64_t n = std::min(count, room);
    append_repeated(logic_chunk_, word, unitsize_, n);
    count -= n;
    if (logic_chunk_.size() + unitsize_ > kChunkBytes) {
      zip_->add(fmt::format("logic-1-{}", ++logic_chunks_), logic_chunk_);
      logic_chunk_.clear();
    }
  }
}

void SigrokSessionWriter::put_analog(std::size_t a, std::uint64_t count) {
  std::string& chunk = analog_chunks_[a];
  char value[sizeof(float)];
  std::memcpy(value, &analog_[a], sizeof value);
  while (count > 0) {
    const std::uint64_t n = std::min(count, static_cast<std::uint64_t>((kChunkBytes - chunk.size()) / sizeof value));
    append_repeated(chunk, value, sizeof value, n);
    count -= n;
    if (chunk.size() + sizeof value > kChunkBytes) {
      // Analog channels are numbered after the logic ones, from 1.
      const std::size_t number = logic_count_ + a + 1;
      zip_->add(fmt::format("analog-1-{}-{}", number, ++analog_chunk_count_[a]), chunk);
      chunk.clear();
    }
  }
}

void SigrokSessionWriter::fill_to(std::uint64_t sample) {
  if (sample <= samples_) return;
  const std::uint64_t count = sample - samples_;
  put_logic(count);
  for (std::size_t a = 0; a < analog_.size(); ++a) put_analog(a, count);
  samples_ = sample;
}

void SigrokSessionWriter::change(std::size_t channel, std::uint32_t value, double at) {
  // The first sample at or after the change takes it (a change on the grid lands on its own sample).
  const double exact = at * static_cast<double>(rate_);
  const auto first = static_cast<std::uint64_t>(std::max(0.0, std::ceil(exact - 1e-6)));
  fill_to(first);
  const WaveChannel& c = channels_[channel];
  if (logic_bit_[channel] >= 0) {
    const std::uint64_t bit = std::uint64_t{1} << logic_bit_[channel];
    word_ = value != 0 ? word_ | bit : word_ & ~bit;
  } else {
    analog_[static_cast<std::size_t>(analog_index_[channel])] = static_cast<float>(value * c.unit_per_code);
  }
}

void SigrokSessionWriter::finish(double at, std::string_view incomplete) {
  const double exact = at * static_cast<double>(rate_);
  fill_to(std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::max(0.0, std::ceil(exact - 1e-6)))));
  if (!logic_chunk_.empty()) zip_->add(fmt::format("logic-1-{}", ++logic_chunks_), logic_chunk_);
  for (std::size_t a = 0; a < analog_.size(); ++a)
    if (!analog_chunks_[a].empty())
      zip_->add(fmt::format("analog-1-{}-{}", logic_count_ + a + 1, ++analog_chunk_count_[a]),
                analog_chunks_[a]);
  std::string meta = "[global]\nsigrok version=0.5.2\n";
  if (!incomplete.empty()) meta += fmt::format("comment=incomplete: {}\n", incomplete);
  const std::size_t logic = logic_count_;
  meta += "\n[device 1]\n";
  if (logic > 0) meta += "capturefile=logic-1\n";
  meta += fmt::format("total probes={}\nsamplerate={}\ntotal analog={}\n", logic, rate_text(rate_), analog_.size());
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    if (logic_bit_[i] >= 0) meta += fmt::format("probe{}={}\n", logic_bit_[i] + 1, channels_[i].name);
  }
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    if (analog_index_[i] >= 0)
      meta += fmt::format("analog{}={}\n", logic + static_cast<std::size_t>(analog_index_[i]) + 1, channels_[i].name);
  }
  if (logic > 0) meta += fmt::format("unitsize={}\n", unitsize_);
  zip_->add("version", "2");
  zip_->add("metadata", meta);
  zip_->finish();
}

}  // namespace outputs
