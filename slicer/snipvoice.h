// snipvoice~'s arithmetic: a voice's set-up from its cue points, its read
// positions, the linear and four-point interpolations and the overlap fade's
// window. Host-free; single precision in the order written unless a function
// says otherwise.
#pragma once

#include <cstdint>

#include "lanes.h"
#include "slices.h"

namespace brisolde::slicer {

inline constexpr float default_minspeed = 0.125f;
inline constexpr std::int64_t overlap_length = 256;  // samples of the interrupted voice's fade
inline constexpr float gain_floor = 0.7f;
inline constexpr double gain_floor_limit = 0.7;  // what a gain is compared with, in double
// Cue points and voice lengths are kept below this, so that every integer
// derived from them is exact and far from overflow.
inline constexpr float cue_limit = 2147483648.0f;  // 2^31
// A cue point names the table's index 3 past the sample it reads from.
inline constexpr float cue_offset = 3.0f;
inline constexpr float minus_sixth = -0.16666667f;  // the Lagrange weights' -1/6
inline constexpr float minus_three = -3.0f;  // the Lagrange weights' -3
inline constexpr float window_half = 0.5f;
// The host's cosine table: its phase step as Pd computes it, in double.
inline constexpr double host_pi = 3.14159;
inline constexpr int host_table_points = 512;

// The speed for a float f: its sign, a magnitude of at least `minspeed`
// (0 counts as positive).
inline float clamp_speed(float f, float minspeed) {
  if (f >= 0.0f) return f > minspeed ? f : minspeed;
  return f < -minspeed ? f : -minspeed;
}

// Slower voices louder, faster ones softer: c * (1 - |sp|) + 1 in double,
// no lower than 0.7.
float voice_gain(float c, float sp);

// A voice made from cue points s and e at speed sp over a region of `size`.
struct voice {
  bool ok;                  // false: the pair is refused and changes nothing
  std::int64_t base;        // read base before wrapping
  std::int64_t remaining;   // output samples
};

// Refuses points that are negative, NaN, infinite or not below 2^31, a speed
// of 0 (or NaN), and a length that is not below 2^31.
voice start_voice(float s, float e, float sp, std::int64_t size);

// One read position: the table index and the fraction past it.
struct position {
  std::int64_t idx;
  float fr;
};

// The position of count k (advanced) at speed v from base.
inline position read_at(float& k, float v, std::int64_t base, std::int64_t mask) {
  float p = k * v;
  k = k + 1.0f;
  // |p| stays far below 2^63: a voice's length bounds |v| by its slice length.
  std::int64_t j = (std::int64_t)p;
  // Unsigned sums wrap without overflow and agree with the mask.
  std::uint64_t sum = (std::uint64_t)j + (std::uint64_t)base;
  return {(std::int64_t)(sum & (std::uint64_t)mask), p - (float)j};
}

inline float linear_value(float y0, float y1, float fr) { return (y1 - y0) * fr + y0; }

// Four-point Lagrange interpolation between y1 and y2, evaluated at fr after y1.
inline float cubic_value(float y0, float y1, float y2, float y3, float fr) {
  float d = y2 - y1;
  float q = (1.0f - fr) * minus_sixth;
  float r = ((y3 - y0) + d * minus_three) * fr + ((y0 + y0 + y3) + y1 * minus_three);
  return (q * r + d) * fr + y1;
}

// cubic_value on four lanes, each as the scalar form.
inline lanes4 cubic_value4(lanes4 y0, lanes4 y1, lanes4 y2, lanes4 y3, lanes4 fr) {
  lanes4 d = y2 - y1;
  lanes4 q = (1.0f - fr) * minus_sixth;
  lanes4 r = ((y3 - y0) + d * minus_three) * fr + ((y0 + y0 + y3) + y1 * minus_three);
  return (q * r + d) * fr + y1;
}

// The overlap fade's window at r (1 to 256 samples left), from a table of one
// cosine period in 512 steps: w(r) = 0.5 - 0.5 cos(2 pi r / 512).
inline float window_at(const float* costable, std::int64_t r) {
  return costable[r] * -window_half + window_half;
}

// Entries 0 to 256 of the host's table as Pd makes it, for a host that has
// none: the phase steps by the float nearest 2 * 3.14159 / 512, each entry
// the float cosine of the float phase (Pd is built with fast math, which
// calls the float cosine there).
void fill_cosine(float* table);

}  // namespace brisolde::slicer
