// The tone filter: a Chamberlin state-variable low-pass with a fixed damping
// of 1.4, cutoff 200 Hz at tone 0 up to a quarter of the sample rate at tone 1,
// along the square of the tone. Host-free; single precision in the order
// written, but for the cutoff, whose law runs in double.
#pragma once

#include <cmath>
#include <type_traits>

#include "brisolde.h"
#include "lanes.h"

namespace brisolde::reverb {

inline constexpr double damp_min_cutoff = 200.0;       // Hz, at tone 0
inline constexpr double damp_max_cutoff_share = 0.25;  // of the sample rate, at tone 1
inline constexpr float damp_two_pi = 6.2831855f;       // 0x40C90FDB, the float nearest 2 pi
inline constexpr float damp_half_pi = 1.5707964f;      // 0x3FC90FDB, the float nearest pi / 2
inline constexpr float damp_factor = -1.4f;            // 0xBFB33333, the fixed damping, negated
inline constexpr float damp_initial_tone = 0.3f;

// One channel's filter: the low-pass state, which is also the output, and
// the band-pass state.
struct damp_state {
  float x_low;
  float x_band;
};

static_assert(std::is_trivially_copyable_v<damp_state>);

inline void clear(damp_state& s) { s.x_low = s.x_band = 0.0f; }

inline float damp_clip_tone(float t) {
  if (t < 0.0f) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  return t;
}

// The cutoff in Hz for a clipped tone: the square of the tone in single
// precision, the rest in double.
inline float damp_cutoff(float t, float sr) {
  float t2 = t * t;
  return (float)(((double)sr * damp_max_cutoff_share - damp_min_cutoff) * (double)t2 + damp_min_cutoff);
}

// The frequency coefficient for a clipped tone at sample rate sr.
inline float damp_coefficient(float t, float sr) {
  float fc = damp_cutoff(t, sr);
  float angle = fc / sr * damp_two_pi;
  if (angle < 0.0f) return 0.0f;
  if (angle > damp_half_pi) return 1.0f;
  return sinf(angle);
}

// Samples i to n of a block, without the flush.
inline void damp_steps(float f, float& low, float& band, const float* in, float* out, int i, int n) {
  for (; i < n; i++) {
    float x = in[i];
    low = low + band * f;
    out[i] = low;
    band = band + ((x - low) + band * damp_factor) * f;
  }
}

// Tiny values (and the non-finite ones that an infinite or NaN input leaves)
// restart from 0.
inline void damp_flush(float& low, float& band) {
  if (is_big_or_small(band)) band = 0.0f;
  if (is_big_or_small(low)) low = 0.0f;
}

// One block of one channel. The states are flushed once at its end.
inline void damp_run(float f, damp_state& s, const float* in, float* out, int n) {
  float low = s.x_low, band = s.x_band;
  damp_steps(f, low, band, in, out, 0, n);
  damp_flush(low, band);
  s.x_low = low;
  s.x_band = band;
}

// One block of four channels side by side, channel k on lane k: the chain of
// each sample waits on the one before, and four chains share that wait.
// Channel k gives damp_run's bits on in[k], out[k], s[k].
inline void damp_run4(float f, damp_state* s, const float* const* in, float* const* out, int n) {
  // Which of two NaNs an operation passes on follows its operand order, which
  // the compiler picks per form: a NaN input (whose bits may differ from the
  // NaN the chain makes itself) sends the block the one-by-one way. The
  // states start every block finite, so no NaN comes from elsewhere.
  bool nan = false;
  for (int k = 0; k < 4; k++)
    for (int i = 0; i < n; i++) nan |= in[k][i] != in[k][i];
  if (nan) {
    for (int k = 0; k < 4; k++) damp_run(f, s[k], in[k], out[k], n);
    return;
  }
  struct {
    lanes4 low, band;
  } v = {{s[0].x_low, s[1].x_low, s[2].x_low, s[3].x_low}, {s[0].x_band, s[1].x_band, s[2].x_band, s[3].x_band}};
  const lanes4 fv = splat4(f), damping = splat4(damp_factor);
  const int done = across4(in, out, n, v, [&](lanes4 x, auto& v) {
    v.low = v.low + v.band * fv;
    v.band = v.band + ((x - v.low) + v.band * damping) * fv;
    return v.low;
  });
  for (int k = 0; k < 4; k++) {
    float low = v.low[k], band = v.band[k];
    damp_steps(f, low, band, in[k], out[k], done, n);
    damp_flush(low, band);
    s[k] = {low, band};
  }
}

#ifdef BRISOLDE_WIDE
// Eight channels side by side where the processor has AVX2 (the caller
// reads cpu::wide() once): the same operations on wider registers, damp_run's
// bits on each channel; a NaN input goes one by one as with four lanes.
BRISOLDE_WIDE_TARGET inline void damp_run8(float f, damp_state* s, const float* const* in, float* const* out, int n) {
  bool nan = false;
  for (int k = 0; k < 8; k++)
    for (int i = 0; i < n; i++) nan |= in[k][i] != in[k][i];
  if (nan) {
    for (int k = 0; k < 8; k++) damp_run(f, s[k], in[k], out[k], n);
    return;
  }
  lanes8 lo, bd;
  for (int k = 0; k < 8; k++) lo[k] = s[k].x_low, bd[k] = s[k].x_band;
  const lanes8 fv = splat8(f), damping = splat8(damp_factor);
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
  for (int k = 0; k < 8; k++) {
    float low = lo[k], band = bd[k];
    damp_steps(f, low, band, in[k], out[k], i, n);
    damp_flush(low, band);
    s[k] = {low, band};
  }
}
#endif

}  // namespace brisolde::reverb
