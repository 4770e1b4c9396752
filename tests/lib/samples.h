// Sample files of the test kit and the harness: raw native-endian floats
// (.f32) or doubles (.f64), and the conversion of a double to the float
// nearest it, as both sides of a run need it. (The library's Pd64 binding
// converts with its own code; this one is the tests' independent account.)
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace bt {

// The float nearest `d` (ties to even), what an IEEE conversion gives, also
// where C++ leaves the conversion undefined: a finite double beyond the float
// range is the largest float below the halfway point to 2^128 and an infinity
// from there on; a NaN keeps its sign and the top of its payload, signed zeros
// their sign.
// The float denormals come from their bits, so that the host's flush-to-zero
// mode, under which the test kit runs, leaves them be.
inline float to_float(double d) {
  constexpr double largest = (double)std::numeric_limits<float>::max();
  constexpr double halfway = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
  if (d != 0 && std::fabs(d) < (double)std::numeric_limits<float>::min()) {
    // The denormal's step is 2^-149; the scaled value is a normal double, its
    // rounding to an integer that of the conversion (2^23 is the smallest normal).
    const auto m = (std::uint32_t)std::nearbyint(std::fabs(d) * 0x1p149);
    const std::uint32_t u = (d < 0 ? 0x80000000u : 0u) | m;
    float f;
    std::memcpy(&f, &u, 4);
    return f;
  }
  if (std::isnan(d) || std::fabs(d) <= largest) return (float)d;
  const float big = std::fabs(d) >= halfway ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::max();
  return d < 0 ? -big : big;
}

// Whether a double is exactly a float (or NaN): what a float kernel can give.
inline bool holds_float(double d) { return std::isnan(d) || (double)to_float(d) == d; }

}  // namespace bt
