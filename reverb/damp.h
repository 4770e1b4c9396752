// The tone filter: a Chamberlin state-variable low-pass with a fixed damping
// of 1.4, cutoff 200 Hz at tone 0 up to a quarter of the sample rate at tone 1,
// along the square of the tone. Host-free.
#pragma once

#include <cmath>

#include "brisolde.h"

namespace brisolde::reverb {

inline float damp_clip_tone(float t) {
  if (t < 0.0f) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  return t;
}

// The cutoff in Hz for a clipped tone: the square of the tone in single
// precision, the rest in double.
inline float damp_cutoff(float t, float sr) {
  float t2 = t * t;
  return (float)(((double)sr * 0.25 - 200.0) * (double)t2 + 200.0);
}

// The frequency coefficient for a clipped tone at sample rate sr.
inline float damp_coefficient(float t, float sr) {
  float fc = damp_cutoff(t, sr);
  float angle = fc / sr * 6.2831855f;
  if (angle < 0.0f) return 0.0f;
  if (angle > 1.5707964f) return 1.0f;
  return sinf(angle);
}

// One block. The states are flushed once at its end: tiny values (and the
// non-finite ones that an infinite or NaN input leaves) restart from 0.
inline void damp_run(float f, float& low_state, float& band_state, const float* in, float* out, int n) {
  float low = low_state, band = band_state;
  for (int i = 0; i < n; i++) {
    float x = in[i];
    low = low + band * f;
    out[i] = low;
    band = band + ((x - low) + band * -1.4f) * f;
  }
  if (is_big_or_small(band)) band = 0.0f;
  if (is_big_or_small(low)) low = 0.0f;
  low_state = low;
  band_state = band;
}

}  // namespace brisolde::reverb
