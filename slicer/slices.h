// The table layout that snipcatch~ writes and snipvoice~ reads. Host-free.
#pragma once

#include <cstdint>

#include "brisolde.h"

namespace brisolde::slicer {

// Audio lives in a power-of-two region at the start of the array; the three
// entries after it repeat entries 0 to 2 so that a reader interpolating at the
// region's last index needs no wrap. An array shorter than that has no room
// for the guard entries and is not used.
inline constexpr int guard_entries = 3;
inline constexpr int min_points = 4;

// The base-2 logarithm rounded down; 0 for n of 1 or less (the host's ilog2).
inline int floor_log2(std::int64_t n) {
  int r = 0;
  while (n > 1) {
    n >>= 1;
    r++;
  }
  return r;
}

// Length of the region for an array of `npoints` elements: the largest power
// of two not above npoints - 3 (1 for 4 elements or fewer).
inline std::int64_t region_size(std::int64_t npoints) {
  return std::int64_t(1) << floor_log2(npoints - guard_entries);
}

}  // namespace brisolde::slicer
