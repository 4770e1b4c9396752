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

// One sample of the bank, as the vector forms do it: the output from the
// states the previous sample left, then each comb's low-pass and line.
struct mutetines_gains {
  float damp, attenuator, feedback;
};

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

// Runs in which no line wraps; within a run, W samples at a time (4 or 8)
// through `group`, the rest one by one.
template <class Tuning, int W, class Group>
inline __attribute__((always_inline)) void mutetines_runs(mutetines_state<Tuning>& s, const float* in, float* out,
                                                           int n, Group group) {
  constexpr const int* L = Tuning::comb_lengths;
  float* const buf[8] = {s.x_buf1, s.x_buf2, s.x_buf3, s.x_buf4, s.x_buf5, s.x_buf6, s.x_buf7, s.x_buf8};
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
  int i = 0;
  while (i < n) {
    int r = n - i;
    for (int k = 0; k < 8; k++) r = L[k] - idx[k] < r ? L[k] - idx[k] : r;
    float* b[8];
    for (int k = 0; k < 8; k++) b[k] = buf[k] + idx[k];
    int j = 0;
    for (; j + W <= r; j += W) x = group(lp, b, j, in + i + j, out + i + j, g);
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
// sample order and the states back by transposition. Returns the last input.
inline float mutetines_group4(float* lp, float* const* b, int j, const float* in, float* out,
                              const mutetines_gains& g) {
  const lanes4 att = splat4(g.attenuator), dmp = splat4(g.damp), fb = splat4(g.feedback);
  const lanes4 xv = input_guard4(load4(in) * splat4(input_gain));
  lanes4 a0 = load4(b[0] + j), a1 = load4(b[1] + j), a2 = load4(b[2] + j), a3 = load4(b[3] + j);
  lanes4 c0 = load4(b[4] + j), c1 = load4(b[5] + j), c2 = load4(b[6] + j), c3 = load4(b[7] + j);
  transpose4(a0, a1, a2, a3);  // a_t: what the lines of combs 0-3 give at sample t
  transpose4(c0, c1, c2, c3);
  lanes4 lo = load4(lp), hi = load4(lp + 4);
  // p_t, q_t: the states before sample t; lo, hi: after the fourth.
  lanes4 p0 = lo, q0 = hi;
  lanes4 p1 = lo = a0 * att + lo * dmp, q1 = hi = c0 * att + hi * dmp;
  lanes4 p2 = lo = a1 * att + lo * dmp, q2 = hi = c1 * att + hi * dmp;
  lanes4 p3 = lo = a2 * att + lo * dmp, q3 = hi = c2 * att + hi * dmp;
  lo = a3 * att + lo * dmp;
  hi = c3 * att + hi * dmp;
  store4(lp, lo);
  store4(lp + 4, hi);
  transpose4(p0, p1, p2, p3);  // p_k: comb k's states before the four samples
  transpose4(q0, q1, q2, q3);
  // The output is the states as the previous sample left them, comb 0 to 7.
  store4(out, output_gate4(p0 + p1 + p2 + p3 + q0 + q1 + q2 + q3));
  // The lines take each state after its sample: p_k moved on by one.
  store4(b[0] + j, __builtin_shufflevector(p0, lo, 1, 2, 3, 4) * fb + xv);
  store4(b[1] + j, __builtin_shufflevector(p1, lo, 1, 2, 3, 5) * fb + xv);
  store4(b[2] + j, __builtin_shufflevector(p2, lo, 1, 2, 3, 6) * fb + xv);
  store4(b[3] + j, __builtin_shufflevector(p3, lo, 1, 2, 3, 7) * fb + xv);
  store4(b[4] + j, __builtin_shufflevector(q0, hi, 1, 2, 3, 4) * fb + xv);
  store4(b[5] + j, __builtin_shufflevector(q1, hi, 1, 2, 3, 5) * fb + xv);
  store4(b[6] + j, __builtin_shufflevector(q2, hi, 1, 2, 3, 6) * fb + xv);
  store4(b[7] + j, __builtin_shufflevector(q3, hi, 1, 2, 3, 7) * fb + xv);
  return xv[3];
}

template <class Tuning>
void run_lanes4(mutetines_state<Tuning>& s, const float* in, float* out, int n) {
  mutetines_runs<Tuning, 4>(s, in, out, n, mutetines_group4);
}

#ifdef BRISOLDE_REVERB_WIDE
// Eight samples, all eight combs in one vector.
BRISOLDE_WIDE_TARGET inline float mutetines_group8(float* lp, float* const* b, int j, const float* in, float* out,
                                                   const mutetines_gains& g) {
  const lanes8 att = splat8(g.attenuator), dmp = splat8(g.damp), fb = splat8(g.feedback);
  const lanes8 xv = input_guard8(load8(in) * splat8(input_gain));
  lanes8 a[8], p[8];
  for (int k = 0; k < 8; k++) a[k] = load8(b[k] + j);
  transpose8(a);  // a[t]: what the eight lines give at sample t
  lanes8 st = load8(lp);
  for (int t = 0; t < 8; t++) {
    p[t] = st;  // the states before sample t
    st = a[t] * att + st * dmp;
  }
  store8(lp, st);
  for (int t = 0; t < 7; t++) a[t] = p[t + 1];  // the states after sample t
  a[7] = st;
  transpose8(p);
  transpose8(a);
  lanes8 sum = p[0];
  for (int k = 1; k < 8; k++) sum = sum + p[k];
  store8(out, output_gate8(sum));
  for (int k = 0; k < 8; k++) store8(b[k] + j, a[k] * fb + xv);
  return xv[7];
}

template <class Tuning>
BRISOLDE_WIDE_TARGET void run_lanes8(mutetines_state<Tuning>& s, const float* in, float* out, int n) {
  mutetines_runs<Tuning, 8>(s, in, out, n, mutetines_group8);
}
#endif

template <class Tuning>
void run(mutetines_state<Tuning>& s, const float* in, float* out, int n) {
#ifdef BRISOLDE_REVERB_WIDE
  if (wide_lanes()) {
    run_lanes8(s, in, out, n);
    return;
  }
#endif
  run_lanes4(s, in, out, n);
}

}  // namespace brisolde::reverb
