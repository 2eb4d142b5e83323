#include "vboard/flash_timing.h"

#include <algorithm>

namespace vboard {

FlashSetup FlashSetup::from_acr(std::uint32_t acr) {
  FlashSetup s;
  s.latency = acr & 7u;
  s.prefetch = (acr >> 8) & 1u;
  s.icache = (acr >> 9) & 1u;
  s.dcache = (acr >> 10) & 1u;
  s.icache_reset = (acr >> 11) & 1u;
  s.dcache_reset = (acr >> 12) & 1u;
  return s;
}

std::int32_t FlashTiming::array_read(std::int32_t at, unsigned latency, std::uint32_t line, bool data) {
  const std::int32_t start = std::max(at, array_free_);
  array_free_ = start + 1 + static_cast<std::int32_t>(latency);
  if (log_ != nullptr) log_->push_back({line, data, start, array_free_});
  return array_free_;
}

template <std::size_t N>
bool FlashTiming::Cache<N>::holds(std::uint32_t line) const {
  return std::find(lines.begin(), lines.begin() + size, line) != lines.begin() + size;
}

template <std::size_t N>
bool FlashTiming::Cache<N>::take(std::uint32_t line) {
  const auto end = lines.begin() + size;
  const auto it = std::find(lines.begin(), end, line);
  if (it == end) return false;
  std::rotate(lines.begin(), it, it + 1);
  return true;
}

template <std::size_t N>
void FlashTiming::Cache<N>::put(std::uint32_t line) {
  if (take(line)) return;
  if (size < N) ++size;
  std::copy_backward(lines.begin(), lines.begin() + size - 1, lines.begin() + size);
  lines[0] = line;
}

FlashTiming::Caches& FlashTiming::caches() {
  if (!caches_ || caches_.use_count() > 1)
    caches_ = caches_ ? std::make_shared<Caches>(*caches_) : std::make_shared<Caches>();
  return const_cast<Caches&>(*caches_);
}

void FlashTiming::prefetch_after(std::uint32_t line, std::int32_t at, const FlashSetup& setup) {
  const std::uint32_t next = line + kLineBytes;
  if (!setup.prefetch || next == prefetched_ || next == i_line_) return;
  if (setup.icache && instruction_cached(next)) return;
  prefetched_ = next;
  prefetch_ready_ = array_read(at, setup.latency, next, false);
}

std::int32_t FlashTiming::fetch(std::uint32_t line, std::int32_t at, const FlashSetup& setup, bool keep_line) {
  const std::uint32_t held = i_line_;
  std::int32_t arrives = at + 1;
  if (line == i_line_ || (setup.icache && instruction_cached(line) && caches().instructions.take(line))) {
    // a line the bus holds, or a cache hit
  } else if (setup.prefetch && line == prefetched_) {
    arrives = std::max(arrives, prefetch_ready_);
    prefetched_ = kNoLine;
  } else {
    arrives = array_read(at, setup.latency, line, false);
  }
  i_line_ = line;
  if (setup.icache) caches().instructions.put(line);
  prefetch_after(line, at, setup);
  if (keep_line) i_line_ = held;
  return arrives;
}

std::int32_t FlashTiming::read(std::uint32_t line, std::int32_t at, const FlashSetup& setup) {
  if (line == d_line_ || (setup.dcache && caches_ && caches_->data.holds(line) && caches().data.take(line)))
    return at + 1;
  const std::int32_t arrives = array_read(at, setup.latency, line, true);
  d_line_ = line;
  if (setup.dcache) caches().data.put(line);
  return arrives;
}

void FlashTiming::apply(const FlashSetup& setup) {
  if (caches_) {
    if ((!setup.icache || setup.icache_reset) && caches_->instructions.size > 0) caches().instructions.size = 0;
    if ((!setup.dcache || setup.dcache_reset) && caches_->data.size > 0) caches().data.size = 0;
    if (caches_->instructions.size == 0 && caches_->data.size == 0) caches_.reset();
  }
  if (!setup.prefetch) prefetched_ = kNoLine;
}

bool FlashTiming::operator==(const FlashTiming& o) const {
  if (i_line_ != o.i_line_ || d_line_ != o.d_line_ || prefetched_ != o.prefetched_ ||
      prefetch_ready_ != o.prefetch_ready_ || array_free_ != o.array_free_)
    return false;
  return same_caches(o);
}

void FlashTiming::shift(std::int32_t cycles, std::int32_t floor) {
  array_free_ = std::max(floor, array_free_ - cycles);
  prefetch_ready_ = std::max(floor, prefetch_ready_ - cycles);
}

std::array<std::uint64_t, 3> FlashTiming::words() const {
  const auto low = [](std::int32_t t) { return std::uint64_t{static_cast<std::uint32_t>(t)}; };
  return {std::uint64_t{i_line_} << 32 | d_line_, std::uint64_t{prefetched_} << 32 | low(prefetch_ready_),
          low(array_free_) | std::uint64_t{caches_ != nullptr} << 32};
}

bool FlashTiming::same_caches(const FlashTiming& o) const {
  if (caches_ == o.caches_) return true;
  static const Caches kEmpty{};
  return (caches_ ? *caches_ : kEmpty) == (o.caches_ ? *o.caches_ : kEmpty);
}

std::uint64_t FlashTiming::caches_hash() const {
  if (!caches_ || (caches_->instructions.size == 0 && caches_->data.size == 0)) return 0;
  std::uint64_t h = 0xcbf29ce484222325u;
  const auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 0x100000001b3u; };
  const auto add = [&](const auto& cache) {
    mix(cache.size);
    for (std::size_t k = 0; k < cache.size; ++k) mix(cache.lines[k]);
  };
  add(caches_->instructions);
  add(caches_->data);
  return h;
}

}  // namespace vboard
