/*
 * Computes the recorder's fades and timing. The fade-out is tabulated once at setup, the fade-in
 * worked out per sample when a recording starts. The dsp call derives decay and hold-off again
 * from the current rate and block size.
 */
#include "snipcatch.h"

#include <cmath>

#include "brisolde.h"

namespace brisolde::slicer {

void fill_fadeout(float* table) {
  const float phi = float_of(fadeout_step_bits);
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
  float blockms = -ms_per_second / blockrate;
  // At 44100 Hz and 64-sample blocks a tau of 150 gives about 0.990; a tau of 0 gives minus
  // infinity here and a factor of 0.
  float exponent = blockms / tau;
  return (float)std::exp((double)exponent);
}

std::int64_t holdoff_blocks(float sr, int n) {
  float blockrate = sr / (float)n;
  double blocks = (double)blockrate / holdoffs_per_second;
  if (!(blocks >= 1.0)) return 1;
  if (blocks > holdoff_max) return (std::int64_t)holdoff_max;  // keeps the cast defined
  return (std::int64_t)blocks;
}

float fadein_gain(int N, int i) {
  float step = fadein_pi / (float)N;
  float angle = (float)(N - i) * step;
  return (float)(0.5 * std::cos((double)angle) + 0.5);
}

}  // namespace brisolde::slicer
