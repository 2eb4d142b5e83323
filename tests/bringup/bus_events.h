// Accesses the bring-up tests look for in a recorded run, and the orderings
// between them that the hardware needs.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "hostboard/host_board.h"

namespace bringup {

using hostboard::BusAccess;

struct Milestone {
  const char* name;
  std::function<bool(const BusAccess&)> is;
};

// A write setting all of bits.
inline Milestone write_with(const char* name, std::uint32_t address, std::uint32_t bits) {
  return {name, [=](const BusAccess& a) {
            return a.kind == BusAccess::Kind::write && a.address == address && (a.value & bits) == bits;
          }};
}
// A write of exactly value.
inline Milestone write_of(const char* name, std::uint32_t address, std::uint32_t value) {
  return {name, [=](const BusAccess& a) {
            return a.kind == BusAccess::Kind::write && a.address == address && a.value == value;
          }};
}
// A write or a read whose field under mask holds value.
inline Milestone write_field(const char* name, std::uint32_t address, std::uint32_t mask, std::uint32_t value) {
  return {name, [=](const BusAccess& a) {
            return a.kind == BusAccess::Kind::write && a.address == address && (a.value & mask) == value;
          }};
}
inline Milestone read_field(const char* name, std::uint32_t address, std::uint32_t mask, std::uint32_t value) {
  return {name, [=](const BusAccess& a) {
            return a.kind == BusAccess::Kind::read && a.address == address && (a.value & mask) == value;
          }};
}
// Any access to [base, base + size).
inline Milestone access_to(const char* name, std::uint32_t base, std::uint32_t size) {
  return {name, [=](const BusAccess& a) { return a.address - base < size; }};
}

// Where m first happens in the run; the run's length if never.
inline std::size_t first(const std::vector<BusAccess>& run, const Milestone& m) {
  std::size_t at = 0;
  while (at < run.size() && !m.is(run[at])) ++at;
  return at;
}

// `earlier` happens, and no later than `later` first does.
struct Ordering {
  Milestone earlier, later;
};

inline void expect_orderings(const std::vector<BusAccess>& run, const std::vector<Ordering>& orderings) {
  for (const Ordering& o : orderings) {
    const std::size_t earlier = first(run, o.earlier), later = first(run, o.later);
    EXPECT_LT(earlier, run.size()) << o.earlier.name << " never happens";
    EXPECT_LT(later, run.size()) << o.later.name << " never happens";
    EXPECT_LE(earlier, later) << o.earlier.name << " must come before " << o.later.name;
  }
}

}  // namespace bringup
