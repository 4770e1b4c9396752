/*
 * Turns rates, times and cue points into block counts, gains and voice lengths, and fills two
 * cosine tables. The functions share no state: the fills write to the caller's buffer and the
 * others work from their arguments alone. The base from start_voice is left unwrapped, for read_at
 * to mask.
 */
#include "snip.h"

#include <cmath>

namespace snip {

void fill_fadeout(float* table) {
  const float phi = brisolde::float_of(0x3D65C8FAu);  // the float nearest pi / 56
  for (int k = 0; k < fadeout_length; k++) {
    if (k < fadeout_ramp) {
      float angle = (float)k * phi;
      table[k] = (float)(0.5 * std::cos((double)angle) + 0.5);
    } else {
      table[k] = 0.0f;
    }
  }
}

float decay_factor(float sr, float oneovern, float tau) {
  float blockrate = sr * oneovern;
  float blockms = -1000.0f / blockrate;
  float exponent = blockms / tau;
  return (float)std::exp((double)exponent);
}

std::int64_t holdoff_blocks(float sr, int n) {
  float blockrate = sr / (float)n;
  double blocks = (double)blockrate / 14.0;
  if (!(blocks >= 1.0)) return 1;
  if (blocks > 1e15) return (std::int64_t)1e15;  // no host runs at such rates; keeps the cast defined
  return (std::int64_t)blocks;
}

float fadein_gain(int N, int i) {
  const float pi = 3.1415927f;
  float step = pi / (float)N;
  float angle = (float)(N - i) * step;
  return (float)(0.5 * std::cos((double)angle) + 0.5);
}

float voice_gain(float c, float sp) {
  // With c = 0.5, speed 0.5 gives 1.25, while speed 2 gives 0.5 and is raised to 0.7.
  float g = (float)((double)c * (1.0 - std::fabs((double)sp)) + 1.0);
  if ((double)g < 0.7) g = gain_floor;
  return g;
}

Voice start_voice(float s, float e, float sp, std::int64_t size) {
  Voice v{false, 0, 0};
  if (!(s >= 0.0f && s < cue_limit && e >= 0.0f && e < cue_limit)) return v;
  if (!(sp > 0.0f || sp < 0.0f)) return v;
  std::int64_t mask = size > 0 ? size - 1 : 0;
  std::int64_t a = (std::int64_t)(s - 3.0f);
  std::int64_t b = (std::int64_t)(e - 3.0f);
  // The mask handles a slice that runs past the region's end: size 1024, s = 1003 and e = 103 give
  // (1024 - 1000 + 100) & 1023 = 124, so d = 123.
  std::int64_t d = ((size - a + b) & mask) - 1;
  float q = (float)d / sp;
  if (!(std::fabs(q) < cue_limit)) return v;
  std::int64_t t = (std::int64_t)q;
  v.ok = true;
  v.base = sp > 0.0f ? a + size : b + size - 1;
  v.remaining = (std::int64_t)std::fabs((float)t);
  return v;
}

void fill_cosine(float* table) {
  const float step = (float)((2. * 3.14159) / 512);
  float phase = 0;
  // The bound is inclusive: the table must hold 257 floats, as window_at may read entry 256.
  for (int r = 0; r <= (int)overlap_length; r++, phase += step) table[r] = std::cos(phase);
}

}  // namespace snip
