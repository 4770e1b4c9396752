// The tone filter: a Chamberlin state-variable low-pass with a fixed damping
// of 1.4, cutoff 200 Hz at tone 0 up to a quarter of the sample rate at tone 1,
// along the square of the tone. Host-free.
#pragma once

#include <cmath>

#include "brisolde.h"
#include "lanes.h"
#include "runs.h"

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

// Samples i to n of a block, without the flush.
inline void damp_steps(float f, float& low, float& band, const float* in, float* out, int i, int n) {
  for (; i < n; i++) {
    float x = in[i];
    low = low + band * f;
    out[i] = low;
    band = band + ((x - low) + band * -1.4f) * f;
  }
}

// Tiny values (and the non-finite ones that an infinite or NaN input leaves)
// restart from 0.
inline void damp_flush(float& low, float& band) {
  if (is_big_or_small(band)) band = 0.0f;
  if (is_big_or_small(low)) low = 0.0f;
}

// One block. The states are flushed once at its end.
inline void damp_run(float f, float& low_state, float& band_state, const float* in, float* out, int n) {
  float low = low_state, band = band_state;
  damp_steps(f, low, band, in, out, 0, n);
  damp_flush(low, band);
  low_state = low;
  band_state = band;
}

// One block of four channels side by side, channel k on lane k: the chain of
// each sample waits on the one before, and four chains share that wait.
// Channel k gives damp_run's bits on in[k], out[k], low[k], band[k].
inline void damp_run4(float f, float* low, float* band, const float* const* in, float* const* out, int n) {
  // Which of two NaNs an operation passes on follows its operand order, which
  // the compiler picks per form: a NaN input (whose bits may differ from the
  // NaN the chain makes itself) sends the block the one-by-one way. The
  // states start every block finite, so no NaN comes from elsewhere.
  bool nan = false;
  for (int k = 0; k < 4; k++)
    for (int i = 0; i < n; i++) nan |= in[k][i] != in[k][i];
  if (nan) {
    for (int k = 0; k < 4; k++) damp_run(f, low[k], band[k], in[k], out[k], n);
    return;
  }
  struct {
    lanes4 low, band;
  } s = {load4(low), load4(band)};
  const lanes4 fv = splat4(f), damping = splat4(-1.4f);
  const int done = across4(in, out, n, s, [&](lanes4 x, auto& s) {
    s.low = s.low + s.band * fv;
    s.band = s.band + ((x - s.low) + s.band * damping) * fv;
    return s.low;
  });
  store4(low, s.low);
  store4(band, s.band);
  for (int k = 0; k < 4; k++) {
    damp_steps(f, low[k], band[k], in[k], out[k], done, n);
    damp_flush(low[k], band[k]);
  }
}

#ifdef BRISOLDE_WIDE
// Eight channels side by side where the processor has AVX2 (the caller asks
// wide_lanes()): the same operations on wider registers, damp_run's bits on
// each channel; a NaN input goes one by one as with four lanes.
BRISOLDE_WIDE_TARGET inline void damp_run8(float f, float* low, float* band, const float* const* in,
                                           float* const* out, int n) {
  bool nan = false;
  for (int k = 0; k < 8; k++)
    for (int i = 0; i < n; i++) nan |= in[k][i] != in[k][i];
  if (nan) {
    for (int k = 0; k < 8; k++) damp_run(f, low[k], band[k], in[k], out[k], n);
    return;
  }
  lanes8 lo = load8(low), bd = load8(band);
  const lanes8 fv = splat8(f), damping = splat8(-1.4f);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    lanes8 x[8];
    for (int k = 0; k < 8; k++) x[k] = load8(in[k] + i);
    transpose8(x);  // x[t]: sample i + t of the eight channels
    for (int t = 0; t < 8; t++) {
      lo = lo + bd * fv;
      bd = bd + ((x[t] - lo) + bd * damping) * fv;
      x[t] = lo;
    }
    transpose8(x);  // x[k]: channel k's eight outputs
    for (int k = 0; k < 8; k++) store8(out[k] + i, x[k]);
  }
  store8(low, lo);
  store8(band, bd);
  for (int k = 0; k < 8; k++) {
    damp_steps(f, low[k], band[k], in[k], out[k], i, n);
    damp_flush(low[k], band[k]);
  }
}
#endif

}  // namespace brisolde::reverb
