// The slicing sampler's shared arithmetic: the table layout that snipcatch~
// writes and snipvoice~ reads, the recorder's fades and laws, and the player's
// voice set-up and interpolation. Host-free; single precision in the order
// written unless a function says otherwise.
#pragma once

#include <cstdint>

#include "brisolde.h"

namespace snip {

// ------------------------------------------------------------ table layout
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
inline std::int64_t region_size(std::int64_t npoints) { return std::int64_t(1) << floor_log2(npoints - 3); }

// ------------------------------------------------------------ recorder
inline constexpr int fadeout_length = 64;
inline constexpr int fadeout_ramp = 56;  // the last eight entries are exactly 0

// Half a raised-cosine period over 56 steps, then eight zeros.
void fill_fadeout(float* table);

// The envelope's per-block factor for a time constant of `tau` ms: three
// float steps, the exponential in double.
float decay_factor(float sr, float oneovern, float tau);

// Blocks in about 1/14 of a second, at least 1.
std::int64_t holdoff_blocks(float sr, int n);

// Fade-in gain of entry i of the N pre-buffered samples before an onset:
// 0 at i = 0, just under 1 at i = N - 1.
float fadein_gain(int N, int i);

// ------------------------------------------------------------ player
inline constexpr float default_minspeed = 0.125f;
inline constexpr std::int64_t overlap_length = 256;  // samples of the interrupted voice's fade
inline constexpr float gain_floor = 0.7f;
// Cue points and voice lengths are kept below this, so that every integer
// derived from them is exact and far from overflow.
inline constexpr float cue_limit = 2147483648.0f;  // 2^31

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
struct Voice {
  bool ok;                  // false: the pair is refused and changes nothing
  std::int64_t base;        // read base before wrapping
  std::int64_t remaining;   // output samples
};

// Refuses points that are negative, NaN, infinite or not below 2^31, a speed
// of 0 (or NaN), and a length that is not below 2^31.
Voice start_voice(float s, float e, float sp, std::int64_t size);

// One read position: count k (advanced), speed v, base B.
struct Read {
  std::int64_t idx;
  float fr;
};

inline Read read_at(float& k, float v, std::int64_t base, std::int64_t mask) {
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
  float q = (1.0f - fr) * -0.16666667f;
  float r = ((y3 - y0) + d * -3.0f) * fr + ((y0 + y0 + y3) + y1 * -3.0f);
  return (q * r + d) * fr + y1;
}

// cubic_value on four lanes, each as the scalar form.
using lanes4 = float __attribute__((vector_size(16)));
inline lanes4 cubic_value4(lanes4 y0, lanes4 y1, lanes4 y2, lanes4 y3, lanes4 fr) {
  lanes4 d = y2 - y1;
  lanes4 q = (1.0f - fr) * -0.16666667f;
  lanes4 r = ((y3 - y0) + d * -3.0f) * fr + ((y0 + y0 + y3) + y1 * -3.0f);
  return (q * r + d) * fr + y1;
}

// The overlap fade's window at r (1 to 256 samples left), from a table of one
// cosine period in 512 steps: w(r) = 0.5 - 0.5 cos(2 pi r / 512).
inline float window_at(const float* costable, std::int64_t r) { return costable[r] * -0.5f + 0.5f; }

// Entries 0 to 256 of the host's table as Pd makes it, for a host that has
// none: the phase steps by the float nearest 2 * 3.14159 / 512, each entry
// the float cosine of the float phase (Pd is built with fast math, which
// calls the float cosine there).
void fill_cosine(float* table);

}  // namespace snip
