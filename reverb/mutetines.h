// The damped comb bank: eight feedback combs in parallel, each with a one-pole
// low-pass in its feedback path, summed into one output. Host-free; one
// template serves both tunings.
#pragma once

#include <cmath>
#include <cstdint>

#include "runs.h"
#include "tuning.h"

namespace brisolde::reverb {

template <class Tuning>
struct mutetines_state {
  static constexpr const int* lengths = Tuning::comb_lengths;
  float x_buf1[lengths[0]];
  float x_buf2[lengths[1]];
  float x_buf3[lengths[2]];
  float x_buf4[lengths[3]];
  float x_buf5[lengths[4]];
  float x_buf6[lengths[5]];
  float x_buf7[lengths[6]];
  float x_buf8[lengths[7]];
  float x_input;       // the current sample after gain and guard
  float x_damp;        // weight of each low-pass's previous state
  float x_attenuator;  // weight of the line's output; 1 - x_damp
  float x_feedback;    // shared by all eight combs
  float x_store1, x_store2, x_store3, x_store4, x_store5, x_store6, x_store7, x_store8;
  int32_t x_idx1, x_idx2, x_idx3, x_idx4, x_idx5, x_idx6, x_idx7, x_idx8;
};

// Lines, low-pass states and positions come cleared from the host.
template <class Tuning>
inline void mutetines_init(mutetines_state<Tuning>& s) {
  s.x_input = 0.0f;
  s.x_damp = initial_damp;
  s.x_attenuator = initial_attenuator;
  s.x_feedback = initial_feedback;
}

// A NaN decay or tone is ignored: the lines and states would never shed it.
template <class Tuning>
inline void mutetines_decay(mutetines_state<Tuning>& s, float decay) {
  if (std::isnan(decay)) return;
  s.x_feedback = decay_to_feedback(decay);
}

template <class Tuning>
inline void mutetines_tone(mutetines_state<Tuning>& s, float tone) {
  if (std::isnan(tone)) return;
  damping d = tone_to_damp(tone);
  s.x_damp = d.damp;
  s.x_attenuator = d.attenuator;
}

struct mutetines_gains {
  float damp, attenuator, feedback;
};

// One sample of the bank, where a run has fewer samples left than a group:
// the output from the states the previous sample left, then each comb's
// low-pass and line.
inline float mutetines_sample(float* lp, float* const* b, int j, float in, const mutetines_gains& g, float& x) {
  x = reverb_input_guard(in * input_gain);
  float sum = lp[0];
  for (int k = 1; k < 8; k++) sum = sum + lp[k];
  for (int k = 0; k < 8; k++) {
    lp[k] = b[k][j] * g.attenuator + lp[k] * g.damp;
    b[k][j] = lp[k] * g.feedback + x;
  }
  return comb_output_gate(sum);
}

// Runs in which no line wraps; within a run, groups of Lanes::width samples
// (4 or 8) through Lanes::group, the rest one by one.
template <class Tuning, class Lanes>
inline __attribute__((always_inline)) void mutetines_runs(mutetines_state<Tuning>& s, const float* in, float* out,
                                                           int n) {
  constexpr const int* L = Tuning::comb_lengths;
  const std::array<float*, 8> buf = comb_buffers(s);
  float* const store[8] = {&s.x_store1, &s.x_store2, &s.x_store3, &s.x_store4,
                           &s.x_store5, &s.x_store6, &s.x_store7, &s.x_store8};
  int32_t* const pos[8] = {&s.x_idx1, &s.x_idx2, &s.x_idx3, &s.x_idx4,
                           &s.x_idx5, &s.x_idx6, &s.x_idx7, &s.x_idx8};
  const mutetines_gains g = {s.x_damp, s.x_attenuator, s.x_feedback};
  int32_t idx[8];
  float lp[8];
  for (int k = 0; k < 8; k++) {
    idx[k] = *pos[k];
    lp[k] = *store[k];
  }
  float x = s.x_input;
  const int ahead = n < stretch ? n : stretch;
  for (int k = 0; k < 8; k++) prefetch_line(buf[k], L[k], idx[k], ahead);
  int i = 0;
  while (i < n) {
    int r = n - i;
    for (int k = 0; k < 8; k++) r = L[k] - idx[k] < r ? L[k] - idx[k] : r;
    float* b[8];
    for (int k = 0; k < 8; k++) b[k] = buf[k] + idx[k];
    int j = r >= Lanes::width ? Lanes::groups(lp, b, r, in + i, out + i, g, x) : 0;
    for (; j < r; j++) out[i + j] = mutetines_sample(lp, b, j, in[i + j], g, x);
    i += r;
    for (int k = 0; k < 8; k++) {
      idx[k] += r;
      if (idx[k] == L[k]) idx[k] = 0;
    }
  }
  s.x_input = x;
  for (int k = 0; k < 8; k++) {
    *pos[k] = idx[k];
    *store[k] = lp[k];
  }
}

// Four samples: the eight low-pass recursions side by side as two vectors of
// four combs (lo, hi); the lines' values are turned from comb order into
// sample order, and the states after each sample back, by transposition.
// The sums of the states after samples 0 to 2 are the outputs of samples 1 to
// 3; the one after sample 3 is handed on in `sum` to the next group's first.
// Returns the last input.
struct mutetines_lanes4 {
  static constexpr int width = 4;
  struct states {
    lanes4 lo, hi;  // combs 0-3 and 4-7
  };
  static float group(states& st, float* const* b, int j, const float* in, float* out, const mutetines_gains& g,
                     float& sum);
  static int groups(float* lp, float* const* b, int r, const float* in, float* out, const mutetines_gains& g,
                    float& x);
};

inline float mutetines_lanes4::group(states& st, float* const* b, int j, const float* in, float* out,
                                     const mutetines_gains& g, float& sum) {
  const lanes4 att = splat4(g.attenuator), dmp = splat4(g.damp), fb = splat4(g.feedback);
  const lanes4 xv = input_guard4(load4(in) * splat4(input_gain));
  lanes4 a0 = load4(b[0] + j), a1 = load4(b[1] + j), a2 = load4(b[2] + j), a3 = load4(b[3] + j);
  lanes4 c0 = load4(b[4] + j), c1 = load4(b[5] + j), c2 = load4(b[6] + j), c3 = load4(b[7] + j);
  transpose4(a0, a1, a2, a3);  // a_t: what the lines of combs 0-3 give at sample t
  transpose4(c0, c1, c2, c3);
  lanes4 lo = st.lo, hi = st.hi;
  a0 = lo = a0 * att + lo * dmp;  // a_t, c_t: the states after sample t
  c0 = hi = c0 * att + hi * dmp;
  a1 = lo = a1 * att + lo * dmp;
  c1 = hi = c1 * att + hi * dmp;
  a2 = lo = a2 * att + lo * dmp;
  c2 = hi = c2 * att + hi * dmp;
  a3 = lo = a3 * att + lo * dmp;
  c3 = hi = c3 * att + hi * dmp;
  st = {lo, hi};
  transpose4(a0, a1, a2, a3);  // a_k: comb k's states after the four samples
  transpose4(c0, c1, c2, c3);
  // Comb 0 to 7, as the sample-by-sample sum.
  const lanes4 after = a0 + a1 + a2 + a3 + c0 + c1 + c2 + c3;
  store4(out, output_gate4(__builtin_shufflevector(splat4(sum), after, 0, 4, 5, 6)));
  sum = after[3];
  store4(b[0] + j, a0 * fb + xv);
  store4(b[1] + j, a1 * fb + xv);
  store4(b[2] + j, a2 * fb + xv);
  store4(b[3] + j, a3 * fb + xv);
  store4(b[4] + j, c0 * fb + xv);
  store4(b[5] + j, c1 * fb + xv);
  store4(b[6] + j, c2 * fb + xv);
  store4(b[7] + j, c3 * fb + xv);
  return xv[3];
}

// The groups of a run of r samples, the states in registers from group to
// group; the output of a group's first sample is the sum the group before
// left. Returns the samples done.
inline int mutetines_lanes4::groups(float* lp, float* const* b, int r, const float* in, float* out,
                                    const mutetines_gains& g, float& x) {
  float sum = lp[0];
  for (int k = 1; k < 8; k++) sum = sum + lp[k];
  states st = {load4(lp), load4(lp + 4)};
  int j = 0;
  for (; j + width <= r; j += width) x = group(st, b, j, in + j, out + j, g, sum);
  store4(lp, st.lo);
  store4(lp + 4, st.hi);
  return j;
}

template <class Tuning>
void run_lanes4(mutetines_state<Tuning>& s, const float* in, float* out, int n) {
  mutetines_runs<Tuning, mutetines_lanes4>(s, in, out, n);
}

#ifdef BRISOLDE_WIDE
// Eight samples, all eight combs in one vector; the sums as with four lanes.
struct mutetines_lanes8 {
  static constexpr int width = 8;
  using states = lanes8;
  BRISOLDE_WIDE_TARGET static float group(states& st, float* const* b, int j, const float* in, float* out,
                                          const mutetines_gains& g, float& sum);
  BRISOLDE_WIDE_TARGET static int groups(float* lp, float* const* b, int r, const float* in, float* out,
                                         const mutetines_gains& g, float& x);
};

BRISOLDE_WIDE_TARGET inline float mutetines_lanes8::group(states& st, float* const* b, int j, const float* in,
                                                          float* out, const mutetines_gains& g, float& sum) {
  const lanes8 att = splat8(g.attenuator), dmp = splat8(g.damp), fb = splat8(g.feedback);
  const lanes8 xv = input_guard8(load8(in) * splat8(input_gain));
  lanes8 a[8];
  for (int k = 0; k < 8; k++) a[k] = load8(b[k] + j);
  transpose8(a);  // a[t]: what the eight lines give at sample t
  for (int t = 0; t < 8; t++) a[t] = st = a[t] * att + st * dmp;  // the states after sample t
  transpose8(a);  // a[k]: comb k's states after the eight samples
  lanes8 after = a[0];
  for (int k = 1; k < 8; k++) after = after + a[k];
  store8(out, output_gate8(__builtin_shufflevector(splat8(sum), after, 0, 8, 9, 10, 11, 12, 13, 14)));
  sum = after[7];
  for (int k = 0; k < 8; k++) store8(b[k] + j, a[k] * fb + xv);
  return xv[7];
}

BRISOLDE_WIDE_TARGET inline int mutetines_lanes8::groups(float* lp, float* const* b, int r, const float* in,
                                                         float* out, const mutetines_gains& g, float& x) {
  float sum = lp[0];
  for (int k = 1; k < 8; k++) sum = sum + lp[k];
  states st = load8(lp);
  int j = 0;
  for (; j + width <= r; j += width) x = group(st, b, j, in + j, out + j, g, sum);
  store8(lp, st);
  return j;
}

template <class Tuning>
BRISOLDE_WIDE_TARGET void run_lanes8(mutetines_state<Tuning>& s, const float* in, float* out, int n) {
  mutetines_runs<Tuning, mutetines_lanes8>(s, in, out, n);
}
#endif

template <class Tuning>
void run(mutetines_state<Tuning>& s, const float* in, float* out, int n) {
#ifdef BRISOLDE_WIDE
  if (wide_lanes()) {
    run_lanes8(s, in, out, n);
    return;
  }
#endif
  run_lanes4(s, in, out, n);
}

}  // namespace brisolde::reverb
